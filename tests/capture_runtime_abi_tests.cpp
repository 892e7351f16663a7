// The hand-declared Windows Runtime ABI against the Windows SDK's values:
// value-type layouts, method signatures, IIDs (plain and parameterized) and
// the vtable slot of every method. Nothing else here can catch a wrong slot
// or IID: Wine has none of these runtime classes, and the first real caller
// would be a customer's Windows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture_runtime_abi.h"
#include "support/sha1.h"

// Failures show a GUID in its registry form, not as raw bytes.
void PrintTo(const GUID& guid, std::ostream* out);

namespace kestrin::test {
namespace {

// --- GUID text and bytes ---------------------------------------------------

int HexDigit(char c)
{
    // Each range maps onto its digit by distance from its first character, so 'b' gives 1 + 10 =
    // 11.
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Raising turns a typing slip in an expected GUID into a test error instead of a wrong value.
    throw std::invalid_argument("not a hexadecimal digit");
}

using GuidBytes = std::array<std::uint8_t, 16>;

// Data1, Data2 and Data3 most significant byte first, then Data4: the order
// the GUID is written in.
GuidBytes WrittenOrder(const GUID& guid)
{
    // The fields are taken apart by shifts because a little-endian machine stores them reversed:
    // copying the memory of Data1 0x24EB6D22 would give 22 6D EB 24, and the hash below needs 24
    // EB 6D 22.
    GuidBytes bytes{};
    for (int i = 0; i < 4; ++i) {
        // The shifts are 24, 16, 8 and 0, and the cast keeps the lowest byte of each result.
        bytes[i] = static_cast<std::uint8_t>(guid.Data1 >> (24 - 8 * i));
    }
    bytes[4] = static_cast<std::uint8_t>(guid.Data2 >> 8);
    bytes[5] = static_cast<std::uint8_t>(guid.Data2);
    bytes[6] = static_cast<std::uint8_t>(guid.Data3 >> 8);
    bytes[7] = static_cast<std::uint8_t>(guid.Data3);
    // Data4 is an array of bytes, so it has no byte order to correct.
    for (int i = 0; i < 8; ++i) {
        bytes[8 + i] = guid.Data4[i];
    }
    return bytes;
}

// The exact inverse of WrittenOrder, shared by the text parser and the computed IIDs.
GUID FromWrittenOrder(const GuidBytes& bytes)
{
    GUID guid{};
    // The bytes are widened before the shift; as int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    guid.Data1 = (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16) |
                 (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
    guid.Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = bytes[8 + i];
    }
    return guid;
}

// "2224A540-5974-49AA-B232-0882536F4CB5", either case, no braces.
GUID ParseGuid(std::string_view text)
{
    // The length is tested first, so the dash positions are not read past the end of a short text.
    // 36 is 32 digits and 4 dashes.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        throw std::invalid_argument("not a GUID: " + std::string(text));
    }
    GuidBytes bytes{};
    std::size_t nibble = 0;
    for (char c : text) {
        if (c == '-') {
            continue;
        }
        // Two digits make a byte, the high one first: '7' leaves 0x07 and '9' then makes 0x79.
        // Four of the 36 characters are known to be dashes, so at most 32 digits remain and the
        // index stays within 15.
        bytes[nibble / 2] = static_cast<std::uint8_t>((bytes[nibble / 2] << 4) | HexDigit(c));
        ++nibble;
    }
    return FromWrittenOrder(bytes);
}

// Lowercase in braces, as GUIDs appear in a type signature.
std::string BracedLowercase(const GUID& guid)
{
    // 32 digits, 4 dashes, 2 braces and the terminating NUL.
    char text[39];
    // The widths keep leading zeros; a dropped zero would change the signature text, and with it
    // the hash. The fields are widened to unsigned because that is what %x reads.
    std::snprintf(text, sizeof(text), "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1,
                  unsigned{guid.Data2}, unsigned{guid.Data3}, unsigned{guid.Data4[0]}, unsigned{guid.Data4[1]},
                  unsigned{guid.Data4[2]}, unsigned{guid.Data4[3]}, unsigned{guid.Data4[4]}, unsigned{guid.Data4[5]},
                  unsigned{guid.Data4[6]}, unsigned{guid.Data4[7]});
    return text;
}

// Writes two digits for each byte, the high half first, so 0x0B becomes "0b" and the text is
// always 2 * N long.
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// A view and not a copy, so the text must outlive the span.
std::span<const std::uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Class names are ASCII; a signature carries them as UTF-8.
std::string Ascii(std::wstring_view text)
{
    // Up to 0x7F a character is the same single byte in UTF-8, so a plain narrowing is the whole
    // conversion.
    std::string narrow;
    for (wchar_t c : text) {
        // Anything higher would need several bytes, and the cast would drop its upper bits without
        // a trace.
        if (c >= 0x80) {
            throw std::invalid_argument("class name is not ASCII");
        }
        narrow += static_cast<char>(c);
    }
    return narrow;
}

// --- IIDs of parameterized types -------------------------------------------

constexpr char kWinRtNamespace[] = "11f47ad5-7b73-42c0-abae-878b1e16adee";
// The GUID of the generic delegate itself; the sender and argument types are added to it in the
// signature.
constexpr char kTypedEventHandler[] = "9de1c534-6ae1-11e0-84e1-18a905bcc53f";
// IInspectable has this fixed spelling in a signature and is not written as a GUID.
constexpr char kInspectableSignature[] = "cinterface(IInspectable)";

// A runtime class is described by its name and its default interface, so a mistake in either one
// changes the hash.
std::string RuntimeClassSignature(std::wstring_view className, const IID& defaultInterface)
{
    return "rc(" + Ascii(className) + ";" + BracedLowercase(defaultInterface) + ")";
}

// The order is part of the identity: first the generic type, then the sender, then the arguments,
// separated by semicolons without spaces.
std::string TypedEventHandlerSignature(const std::string& sender, const std::string& args)
{
    return "pinterface(" + BracedLowercase(ParseGuid(kTypedEventHandler)) + ";" + sender + ";" + args + ")";
}

Sha1Digest HashInWinRtNamespace(std::string_view signature)
{
    // The namespace goes in front as its 16 raw bytes in written order, not as text. A std::string
    // can hold them because it may contain zero bytes.
    GuidBytes prefix = WrittenOrder(ParseGuid(kWinRtNamespace));
    std::string message(prefix.begin(), prefix.end());
    message += signature;
    return Sha1(AsBytes(message));
}

// A version-5 (name-based, SHA-1) UUID of the signature.
GUID ParameterizedIid(std::string_view signature)
{
    // SHA-1 gives 20 bytes, of which the UUID keeps the first 16.
    Sha1Digest digest = HashInWinRtNamespace(signature);
    GuidBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = digest[i];
    }
    // The version goes into the high half of byte 6: for the frame-arrived handler 0x1A becomes
    // 0x5A.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
    // The variant goes into the top two bits of byte 8: 0x63 & 0x3F is 0x23, and with 0x80 it is
    // 0xA3.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return FromWrittenOrder(bytes);
}

struct Sha1Case {
    const char* name;
    // A std::string, because one message is built at run time from a million characters.
    std::string message;
    const char* digest;
};

// gtest finds this by its name and prints the case name instead of the message or raw bytes.
void PrintTo(const Sha1Case& c, std::ostream* out) { *out << c.name; }

class Sha1Vectors : public testing::TestWithParam<Sha1Case> {};

// Tests the hash on its own first, so that a wrong IID further down can be traced to the signature
// or the declarations.
TEST_P(Sha1Vectors, GiveTheirPublishedDigests) { EXPECT_EQ(Hex(Sha1(AsBytes(GetParam().message))), GetParam().digest); }

// Empty, one block, a tail too long for the length (a second padding block),
// and many blocks.
INSTANTIATE_TEST_SUITE_P(
    ParameterizedIid, Sha1Vectors,
    testing::Values(Sha1Case{"Empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                    Sha1Case{"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
                    Sha1Case{"FiftySixBytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                             "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
                    Sha1Case{"MillionAs", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}),
    [](const testing::TestParamInfo<Sha1Case>& info) { return info.param.name; });

// Follows one IID through each stage, the text, the length, the raw digest and the final GUID, so
// that the first mismatch shows which stage went wrong.
TEST(ParameterizedIid, FrameArrivedSignatureHashesToTheKnownDigest)
{
    std::string signature = TypedEventHandlerSignature(
        RuntimeClassSignature(abi::kDirect3D11CaptureFramePoolClass, abi::IDirect3D11CaptureFramePool::iid),
        kInspectableSignature);

    EXPECT_EQ(signature, "pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};"
                         "rc(Windows.Graphics.Capture.Direct3D11CaptureFramePool;"
                         "{24eb6d22-1975-422e-82e7-780dbd8ddf24});cinterface(IInspectable))");
    // 11 for "pinterface(", 38 for the braced GUID, 94 for the class part, 24 for the IInspectable
    // part and 3 for two semicolons and the closing parenthesis.
    EXPECT_EQ(signature.size(), 170u);
    // The digest before the version and variant bits are set; the next check differs from it in
    // just those two bytes and in the length.
    EXPECT_EQ(Hex(HashInWinRtNamespace(signature)), "51a947f779cf1a3e63a51289cfa6dfe80b4a5872");
    EXPECT_EQ(ParameterizedIid(signature), ParseGuid("51a947f7-79cf-5a3e-a3a5-1289cfa6dfe8"));
}

// TypedEventHandler<Sender, IInspectable>, the sender a runtime class: its
// name and default interface come from the declarations, so a wrong class ID
// or default-interface IID changes the result as well.
struct HandlerCase {
    const char* name;
    const wchar_t* senderClass;
    // Points at the declared IID, so the computation uses the value the library uses.
    const IID* senderDefaultInterface;
    const IID* declaredIid;
    // Written out as text, independent of the declarations and of the computation.
    const char* sdkIid;
};

void PrintTo(const HandlerCase& c, std::ostream* out) { *out << c.name; }

class TypedEventHandlerIid : public testing::TestWithParam<HandlerCase> {};

// Three sources have to agree: the computed IID, the SDK's text and the declaration. If the first
// check fails, a signature part or the computation is wrong; if only the second fails, the
// declared handler IID is.
TEST_P(TypedEventHandlerIid, ComputedFromTheSignatureIsTheSdkValueAndTheDeclaredOne)
{
    const HandlerCase& handler = GetParam();
    GUID computed = ParameterizedIid(TypedEventHandlerSignature(
        RuntimeClassSignature(handler.senderClass, *handler.senderDefaultInterface), kInspectableSignature));

    EXPECT_EQ(computed, ParseGuid(handler.sdkIid));
    EXPECT_EQ(*handler.declaredIid, computed);
}

INSTANTIATE_TEST_SUITE_P(
    ParameterizedIid, TypedEventHandlerIid,
    testing::Values(HandlerCase{"FramePoolFrameArrived", abi::kDirect3D11CaptureFramePoolClass,
                                &abi::IDirect3D11CaptureFramePool::iid, &abi::IFrameArrivedHandler::iid,
                                "51A947F7-79CF-5A3E-A3A5-1289CFA6DFE8"},
                    HandlerCase{"GraphicsCaptureItemClosed", abi::kGraphicsCaptureItemClass,
                                &abi::IGraphicsCaptureItem::iid, &abi::IGraphicsCaptureItemClosedHandler::iid,
                                "E9C610C0-A68C-5BD9-8021-8589346EEEE2"}),
    [](const testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

// --- IIDs and class IDs as the SDK writes them -----------------------------

struct IidCase {
    const char* name;
    // A pointer to the declaration's own constant, so the table does not hold a second copy that
    // could drift.
    const IID* declared;
    const char* sdk;
};

void PrintTo(const IidCase& c, std::ostream* out) { *out << c.name; }

class InterfaceIid : public testing::TestWithParam<IidCase> {};

TEST_P(InterfaceIid, IsTheSdkValue) { EXPECT_EQ(*GetParam().declared, ParseGuid(GetParam().sdk)); }

// The two handler IIDs computed above are listed again, so they are also compared with the SDK's
// text without going through the hash.
INSTANTIATE_TEST_SUITE_P(
    PlatformAbi, InterfaceIid,
    testing::Values(
        IidCase{"IGraphicsCaptureSessionStatics", &abi::IGraphicsCaptureSessionStatics::iid,
                "2224A540-5974-49AA-B232-0882536F4CB5"},
        IidCase{"IGraphicsCaptureSession", &abi::IGraphicsCaptureSession::iid, "814E42A9-F70F-4AD7-939B-FDDCC6EB880D"},
        IidCase{"IGraphicsCaptureItem", &abi::IGraphicsCaptureItem::iid, "79C3F95B-31F7-4EC2-A464-632EF5D30760"},
        IidCase{"IDirect3D11CaptureFramePoolStatics2", &abi::IDirect3D11CaptureFramePoolStatics2::iid,
                "589B103F-6BBC-5DF5-A991-02E28B3B66D5"},
        IidCase{"IDirect3D11CaptureFramePool", &abi::IDirect3D11CaptureFramePool::iid,
                "24EB6D22-1975-422E-82E7-780DBD8DDF24"},
        IidCase{"IDirect3D11CaptureFrame", &abi::IDirect3D11CaptureFrame::iid, "FA50C623-38DA-4B32-ACF3-FA9734AD800E"},
        IidCase{"IDirect3DDevice", &abi::IDirect3DDevice::iid, "A37624AB-8D5F-4650-9D3E-9EAE3D9BC670"},
        IidCase{"IDirect3DSurface", &abi::IDirect3DSurface::iid, "0BF4A146-13C1-4694-BEE3-7ABF15EAF586"},
        IidCase{"IClosable", &abi::IClosable::iid, "30D5A829-7FA4-4026-83BB-D75BAE4EA99E"},
        IidCase{"IGraphicsCaptureItemInterop", &abi::IGraphicsCaptureItemInterop::iid,
                "3628E81B-3CAC-4C60-B7F4-23CE0E0C3356"},
        IidCase{"IDirect3DDxgiInterfaceAccess", &abi::IDirect3DDxgiInterfaceAccess::iid,
                "A9B3D012-3DF2-4EE3-B8D1-8695F457D3C1"},
        IidCase{"IFrameArrivedHandler", &abi::IFrameArrivedHandler::iid, "51A947F7-79CF-5A3E-A3A5-1289CFA6DFE8"},
        IidCase{"IGraphicsCaptureItemClosedHandler", &abi::IGraphicsCaptureItemClosedHandler::iid,
                "E9C610C0-A68C-5BD9-8021-8589346EEEE2"}),
    [](const testing::TestParamInfo<IidCase>& info) { return info.param.name; });

// The text parser against IIDs the installed headers declare, so that the
// table above does not rest on the parser alone (a byte-order slip in
// Data1-3 would otherwise go unseen if the header made the same one).
TEST(PlatformAbi, GuidTextReadsAsTheInstalledHeadersDeclareIt)
{
    // This GUID is zero in Data1 to Data3 and cannot show a byte-order slip there; IInspectable on
    // the next line has different bytes and can.
    EXPECT_EQ(ParseGuid("00000000-0000-0000-C000-000000000046"), __uuidof(IUnknown));
    EXPECT_EQ(ParseGuid("af86e2e0-b12d-4c6a-9c5a-d7aa65101e90"), __uuidof(IInspectable));
    // The other direction, from GUID to text, which the signatures depend on.
    EXPECT_EQ(BracedLowercase(__uuidof(IInspectable)), "{af86e2e0-b12d-4c6a-9c5a-d7aa65101e90}");
}

struct ClassIdCase {
    const char* name;
    const wchar_t* declared;
    const wchar_t* sdk;
};

// Without this a failure would show the pointers of the case and not which class it concerns.
void PrintTo(const ClassIdCase& c, std::ostream* out) { *out << c.name; }

class ActivatableClassId : public testing::TestWithParam<ClassIdCase> {};

TEST_P(ActivatableClassId, IsTheSdkName)
{
    // As views the names are compared by their characters; two const wchar_t* would be compared by
    // address.
    EXPECT_EQ(std::wstring_view(GetParam().declared), std::wstring_view(GetParam().sdk));
}

INSTANTIATE_TEST_SUITE_P(PlatformAbi, ActivatableClassId,
                         testing::Values(ClassIdCase{"GraphicsCaptureSession", abi::kGraphicsCaptureSessionClass,
                                                     L"Windows.Graphics.Capture.GraphicsCaptureSession"},
                                         ClassIdCase{"GraphicsCaptureItem", abi::kGraphicsCaptureItemClass,
                                                     L"Windows.Graphics.Capture.GraphicsCaptureItem"},
                                         ClassIdCase{"Direct3D11CaptureFramePool",
                                                     abi::kDirect3D11CaptureFramePoolClass,
                                                     L"Windows.Graphics.Capture.Direct3D11CaptureFramePool"}),
                         [](const testing::TestParamInfo<ClassIdCase>& info) { return info.param.name; });

// --- Value types ------------------------------------------------------------

static_assert(sizeof(abi::SizeInt32) == 8);
// The offsets matter besides the size: with the two fields swapped the size would still be 8, but
// widths would be read as heights.
static_assert(offsetof(abi::SizeInt32, Width) == 0 && offsetof(abi::SizeInt32, Height) == 4);
// Neither size nor offset can tell INT32 from UINT32, so the type is checked separately.
static_assert(std::is_same_v<decltype(abi::SizeInt32::Width), INT32>);

// The one field fills the whole struct, so in memory it is a plain 64-bit integer.
static_assert(sizeof(abi::TimeSpan) == 8 && offsetof(abi::TimeSpan, Duration) == 0);
static_assert(std::is_same_v<decltype(abi::TimeSpan::Duration), INT64>);

// The enum is passed by value and stored inside Direct3DSurfaceDescription, so its size affects
// both calls and layouts.
static_assert(sizeof(abi::DirectXPixelFormat) == 4);
static_assert(std::is_same_v<std::underlying_type_t<abi::DirectXPixelFormat>, INT32>);
// The values are the ones DXGI_FORMAT gives the same formats, 10 and 87, and cross the ABI as
// plain numbers.
static_assert(abi::DirectXPixelFormat_Unknown == 0 && abi::DirectXPixelFormat_R16G16B16A16Float == 10 &&
              abi::DirectXPixelFormat_B8G8R8A8UIntNormalized == 87);

static_assert(sizeof(abi::Direct3DMultisampleDescription) == 8);
static_assert(offsetof(abi::Direct3DMultisampleDescription, Count) == 0 &&
              offsetof(abi::Direct3DMultisampleDescription, Quality) == 4);

// Three 4-byte fields and the nested 8-byte description add up to 20, with the nested one starting
// at 12.
static_assert(sizeof(abi::Direct3DSurfaceDescription) == 20);
static_assert(offsetof(abi::Direct3DSurfaceDescription, Width) == 0 &&
              offsetof(abi::Direct3DSurfaceDescription, Height) == 4 &&
              offsetof(abi::Direct3DSurfaceDescription, Format) == 8 &&
              offsetof(abi::Direct3DSurfaceDescription, MultisampleDescription) == 12);

// Taken from the installed headers, but they appear in our signatures.
static_assert(sizeof(EventRegistrationToken) == 8 && offsetof(EventRegistrationToken, value) == 0);
// One byte, unlike the 4-byte BOOL: IsSupported writes through a boolean*, and a wider variable
// would have only its first byte set.
static_assert(sizeof(boolean) == 1);

// --- Method signatures -------------------------------------------------------
// A slot holding the right method with the wrong parameters (a token by
// pointer instead of by value, an INT64 where an INT32 belongs) is as wrong
// as a wrong slot; the slot check below cannot see it.

template <typename Class, typename Signature>
struct MethodOf;

// Builds the member pointer type from a plain function type, so the checks can be written as
// HRESULT(...). The general template stays undefined, and a signature that is not a function type
// does not compile.
template <typename Class, typename Result, typename... Params>
struct MethodOf<Class, Result(Params...)> {
    using type = Result (STDMETHODCALLTYPE Class::*)(Params...);
};

// is_same allows no conversions, so the return type and each parameter must match exactly. The
// class is part of the type too: a method that the interface merely inherits would be typed with
// its base and fail.
template <auto Method, typename Class, typename Signature>
constexpr bool kHasSignature = std::is_same_v<decltype(Method), typename MethodOf<Class, Signature>::type>;

using abi::Direct3DSurfaceDescription;
using abi::DirectXPixelFormat;
using abi::IDirect3D11CaptureFrame;
using abi::IDirect3D11CaptureFramePool;
using abi::IDirect3DDevice;
using abi::IDirect3DSurface;
using abi::IGraphicsCaptureItem;
using abi::IGraphicsCaptureSession;
using abi::SizeInt32;
using abi::TimeSpan;

// boolean* and not BOOL*, in line with the one-byte size checked above.
static_assert(kHasSignature<&abi::IGraphicsCaptureSessionStatics::IsSupported, abi::IGraphicsCaptureSessionStatics,
                            HRESULT(boolean*)>);
static_assert(kHasSignature<&IGraphicsCaptureSession::StartCapture, IGraphicsCaptureSession, HRESULT()>);
static_assert(kHasSignature<&IGraphicsCaptureItem::get_DisplayName, IGraphicsCaptureItem, HRESULT(HSTRING*)>);
static_assert(kHasSignature<&IGraphicsCaptureItem::get_Size, IGraphicsCaptureItem, HRESULT(SizeInt32*)>);
static_assert(kHasSignature<&IGraphicsCaptureItem::add_Closed, IGraphicsCaptureItem,
                            HRESULT(abi::IGraphicsCaptureItemClosedHandler*, EventRegistrationToken*)>);
// The token is passed by value here but returned through a pointer by add_Closed; mixing them up
// would hand over an address in place of the registration.
static_assert(
    kHasSignature<&IGraphicsCaptureItem::remove_Closed, IGraphicsCaptureItem, HRESULT(EventRegistrationToken)>);
// The size is an 8-byte struct passed by value between the buffer count and the output pointer, so
// a misplaced parameter would shift those after it.
static_assert(kHasSignature<
              &abi::IDirect3D11CaptureFramePoolStatics2::CreateFreeThreaded, abi::IDirect3D11CaptureFramePoolStatics2,
              HRESULT(IDirect3DDevice*, DirectXPixelFormat, INT32, SizeInt32, IDirect3D11CaptureFramePool**)>);
// Same inputs as CreateFreeThreaded but no output, since the existing pool is reconfigured.
static_assert(kHasSignature<&IDirect3D11CaptureFramePool::Recreate, IDirect3D11CaptureFramePool,
                            HRESULT(IDirect3DDevice*, DirectXPixelFormat, INT32, SizeInt32)>);
static_assert(kHasSignature<&IDirect3D11CaptureFramePool::TryGetNextFrame, IDirect3D11CaptureFramePool,
                            HRESULT(IDirect3D11CaptureFrame**)>);
static_assert(kHasSignature<&IDirect3D11CaptureFramePool::add_FrameArrived, IDirect3D11CaptureFramePool,
                            HRESULT(abi::IFrameArrivedHandler*, EventRegistrationToken*)>);
static_assert(kHasSignature<&IDirect3D11CaptureFramePool::remove_FrameArrived, IDirect3D11CaptureFramePool,
                            HRESULT(EventRegistrationToken)>);
static_assert(kHasSignature<&IDirect3D11CaptureFramePool::CreateCaptureSession, IDirect3D11CaptureFramePool,
                            HRESULT(IGraphicsCaptureItem*, IGraphicsCaptureSession**)>);
// The SDK's IDispatcherQueue**; any IInspectable-derived pointer is the same
// in the ABI, and the library never uses it.
static_assert(kHasSignature<&IDirect3D11CaptureFramePool::get_DispatcherQueue, IDirect3D11CaptureFramePool,
                            HRESULT(IInspectable**)>);
static_assert(
    kHasSignature<&IDirect3D11CaptureFrame::get_Surface, IDirect3D11CaptureFrame, HRESULT(IDirect3DSurface**)>);
static_assert(
    kHasSignature<&IDirect3D11CaptureFrame::get_SystemRelativeTime, IDirect3D11CaptureFrame, HRESULT(TimeSpan*)>);
static_assert(kHasSignature<&IDirect3D11CaptureFrame::get_ContentSize, IDirect3D11CaptureFrame, HRESULT(SizeInt32*)>);
static_assert(kHasSignature<&IDirect3DDevice::Trim, IDirect3DDevice, HRESULT()>);
static_assert(
    kHasSignature<&IDirect3DSurface::get_Description, IDirect3DSurface, HRESULT(Direct3DSurfaceDescription*)>);
static_assert(kHasSignature<&abi::IClosable::Close, abi::IClosable, HRESULT()>);
// The caller names the interface it wants and receives it through void**, as with QueryInterface.
static_assert(kHasSignature<&abi::IGraphicsCaptureItemInterop::CreateForWindow, abi::IGraphicsCaptureItemInterop,
                            HRESULT(HWND, REFIID, void**)>);
static_assert(kHasSignature<&abi::IGraphicsCaptureItemInterop::CreateForMonitor, abi::IGraphicsCaptureItemInterop,
                            HRESULT(HMONITOR, REFIID, void**)>);
static_assert(kHasSignature<&abi::IDirect3DDxgiInterfaceAccess::GetInterface, abi::IDirect3DDxgiInterfaceAccess,
                            HRESULT(REFIID, void**)>);
// The sender is the pool and the arguments are a plain IInspectable, the same pair that the
// handler's IID is computed from.
static_assert(kHasSignature<&abi::IFrameArrivedHandler::Invoke, abi::IFrameArrivedHandler,
                            HRESULT(IDirect3D11CaptureFramePool*, IInspectable*)>);
static_assert(kHasSignature<&abi::IGraphicsCaptureItemClosedHandler::Invoke, abi::IGraphicsCaptureItemClosedHandler,
                            HRESULT(IGraphicsCaptureItem*, IInspectable*)>);

// Base interfaces: WinRT interfaces start from IInspectable; the interop
// interfaces and delegates from IUnknown alone (no slots 3-5 to skip).
static_assert(std::is_base_of_v<IInspectable, abi::IGraphicsCaptureSessionStatics> &&
              std::is_base_of_v<IInspectable, IGraphicsCaptureSession> &&
              std::is_base_of_v<IInspectable, IGraphicsCaptureItem> &&
              std::is_base_of_v<IInspectable, abi::IDirect3D11CaptureFramePoolStatics2> &&
              std::is_base_of_v<IInspectable, IDirect3D11CaptureFramePool> &&
              std::is_base_of_v<IInspectable, IDirect3D11CaptureFrame> &&
              std::is_base_of_v<IInspectable, IDirect3DDevice> && std::is_base_of_v<IInspectable, IDirect3DSurface> &&
              std::is_base_of_v<IInspectable, abi::IClosable>);
// With IInspectable as a base, Invoke and the interop methods would move from slot 3 to slot 6,
// and a call through them would reach the wrong method.
static_assert(!std::is_base_of_v<IInspectable, abi::IGraphicsCaptureItemInterop> &&
              !std::is_base_of_v<IInspectable, abi::IDirect3DDxgiInterfaceAccess> &&
              !std::is_base_of_v<IInspectable, abi::IFrameArrivedHandler> &&
              !std::is_base_of_v<IInspectable, abi::IGraphicsCaptureItemClosedHandler>);

// --- Vtable slots ------------------------------------------------------------
// How the check works. Each interface is implemented by a recorder whose
// every method stores its own name and does nothing else. A test takes the
// recorder's interface pointer, reads the vtable pointer at its start
// (`*reinterpret_cast<void***>(object)`), loads entry N and calls it with
// `this` and zero-valued arguments of the signature the SDK gives slot N;
// the recorded name must be the method the SDK puts in slot N. The compiler
// fills the recorder's vtable in exactly the layout it assumes when the
// library calls a real Windows object through the same declaration, so a
// slot read here is the slot the library calls.
//
// The recorder's own first base also declares one extra virtual method,
// which the compiler places right after the interface's last one: the slot
// after the SDK's last method must land there, which proves the declaration
// has no method the SDK lacks. The calls go in slot order and stop when that
// marker answers early, so a declaration shorter than the SDK's is reported
// without reading past the end of the vtable.
//
// Calling slot N with the expected signature is safe even when the
// declaration puts another method there: the recorders never look at their
// parameters, and on x64 there is one calling convention in which the
// caller passes arguments in registers and owns the stack space, so a callee
// expecting other parameters simply ignores what it was given.

constexpr char kPastTheEnd[] = "(past the end of the interface)";

// Base of all recorders. It overrides the three IUnknown methods and adds the marker; overriding
// takes no new slot, so the interface's own layout stays as declared.
template <typename I>
class UnknownRecorder : public I {
public:
    using Interface = I;

    // Output pointers are left alone, since the slot calls pass null for them.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return Record("QueryInterface"); }
    // No references are counted: a recorder lives on the stack, and calling Release must not
    // destroy it.
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        Record("AddRef");
        return 1;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        Record("Release");
        return 1;
    }
    // This has to remain the only new virtual function in the recorders. Another one, even a
    // virtual destructor, would take slots of its own and could move the marker away from the
    // first slot after the interface.
    virtual HRESULT STDMETHODCALLTYPE PastTheEnd() { return Record(kPastTheEnd); }

    const std::string& called() const { return called_; }

protected:
    // Keeps the last name only, which is enough because each recorder receives one call.
    HRESULT Record(const char* method)
    {
        called_ = method;
        return S_OK;
    }

private:
    std::string called_;
};

// For WinRT interfaces, whose slots 3 to 5 belong to IInspectable. These are overrides as well, so
// the marker from the base class keeps its place.
template <typename I>
class InspectableRecorder : public UnknownRecorder<I> {
public:
    // Record is reached through this-> because the base depends on the template parameter, and
    // plain lookup would not find it.
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return this->Record("GetIids"); }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return this->Record("GetRuntimeClassName"); }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return this->Record("GetTrustLevel"); }
};

// `override` makes the compiler check that the interface really declares the method with these
// parameters.
struct SessionStaticsRecorder : InspectableRecorder<abi::IGraphicsCaptureSessionStatics> {
    HRESULT STDMETHODCALLTYPE IsSupported(boolean*) override { return Record("IsSupported"); }
};

struct SessionRecorder : InspectableRecorder<IGraphicsCaptureSession> {
    HRESULT STDMETHODCALLTYPE StartCapture() override { return Record("StartCapture"); }
};

// The order of the methods here has no effect on the slots; the interface declaration alone
// decides it. A declaration with get_Size and add_Closed exchanged would therefore still compile
// and be caught by the slot test.
struct ItemRecorder : InspectableRecorder<IGraphicsCaptureItem> {
    HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING*) override { return Record("get_DisplayName"); }
    HRESULT STDMETHODCALLTYPE get_Size(SizeInt32*) override { return Record("get_Size"); }
    HRESULT STDMETHODCALLTYPE add_Closed(abi::IGraphicsCaptureItemClosedHandler*, EventRegistrationToken*) override
    {
        return Record("add_Closed");
    }
    HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken) override { return Record("remove_Closed"); }
};

struct FramePoolStatics2Recorder : InspectableRecorder<abi::IDirect3D11CaptureFramePoolStatics2> {
    HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice*, DirectXPixelFormat, INT32, SizeInt32,
                                                 IDirect3D11CaptureFramePool**) override
    {
        return Record("CreateFreeThreaded");
    }
};

// The largest of the interfaces: its six methods take slots 6 to 11, and the marker follows at 12.
struct FramePoolRecorder : InspectableRecorder<IDirect3D11CaptureFramePool> {
    HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice*, DirectXPixelFormat, INT32, SizeInt32) override
    {
        return Record("Recreate");
    }
    HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame**) override { return Record("TryGetNextFrame"); }
    HRESULT STDMETHODCALLTYPE add_FrameArrived(abi::IFrameArrivedHandler*, EventRegistrationToken*) override
    {
        return Record("add_FrameArrived");
    }
    HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken) override
    {
        return Record("remove_FrameArrived");
    }
    HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem*, IGraphicsCaptureSession**) override
    {
        return Record("CreateCaptureSession");
    }
    HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable**) override { return Record("get_DispatcherQueue"); }
};

struct FrameRecorder : InspectableRecorder<IDirect3D11CaptureFrame> {
    HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface**) override { return Record("get_Surface"); }
    HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan*) override { return Record("get_SystemRelativeTime"); }
    HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32*) override { return Record("get_ContentSize"); }
};

struct DeviceRecorder : InspectableRecorder<IDirect3DDevice> {
    HRESULT STDMETHODCALLTYPE Trim() override { return Record("Trim"); }
};

struct SurfaceRecorder : InspectableRecorder<IDirect3DSurface> {
    HRESULT STDMETHODCALLTYPE get_Description(Direct3DSurfaceDescription*) override
    {
        return Record("get_Description");
    }
};

struct ClosableRecorder : InspectableRecorder<abi::IClosable> {
    HRESULT STDMETHODCALLTYPE Close() override { return Record("Close"); }
};

// Derives from UnknownRecorder directly, because the interop interfaces have no IInspectable
// methods to implement.
struct ItemInteropRecorder : UnknownRecorder<abi::IGraphicsCaptureItemInterop> {
    HRESULT STDMETHODCALLTYPE CreateForWindow(HWND, REFIID, void**) override { return Record("CreateForWindow"); }
    HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR, REFIID, void**) override { return Record("CreateForMonitor"); }
};

struct DxgiInterfaceAccessRecorder : UnknownRecorder<abi::IDirect3DDxgiInterfaceAccess> {
    HRESULT STDMETHODCALLTYPE GetInterface(REFIID, void**) override { return Record("GetInterface"); }
};

// A delegate is an IUnknown with a single Invoke, so its table has four slots and then the marker.
struct FrameArrivedHandlerRecorder : UnknownRecorder<abi::IFrameArrivedHandler> {
    HRESULT STDMETHODCALLTYPE Invoke(IDirect3D11CaptureFramePool*, IInspectable*) override { return Record("Invoke"); }
};

struct ItemClosedHandlerRecorder : UnknownRecorder<abi::IGraphicsCaptureItemClosedHandler> {
    HRESULT STDMETHODCALLTYPE Invoke(IGraphicsCaptureItem*, IInspectable*) override { return Record("Invoke"); }
};

using SlotCall = void (*)(void* object, int slot);

template <typename Signature>
struct SlotCaller;

// Splits a signature into result and parameters, and turns them into a call by slot number. The
// two template layers let kCallAs take a signature in its usual spelling.
template <typename Result, typename... Params>
struct SlotCaller<Result(Params...)> {
    static void Call(void* object, int slot)
    {
        using Method = Result(STDMETHODCALLTYPE*)(void*, Params...);
        // The object begins with its vtable pointer, so reading one pointer at its address gives
        // the table.
        void** vtable = *reinterpret_cast<void***>(object);
        // A COM method is called like a function whose first parameter is `this`, which is why the
        // type above starts with void*.
        auto method = reinterpret_cast<Method>(vtable[slot]);
        // The tuple is value-initialised, giving null pointers and zeroed structs. References are
        // stripped so that a REFIID parameter has a real, all-zero GUID to bind to.
        std::tuple<std::remove_cvref_t<Params>...> arguments{};
        // The arguments are passed as lvalues, which bind to reference parameters and are copied
        // for the others. The result is dropped because only the recorded name counts.
        std::apply([&](auto&... argument) { method(object, argument...); }, arguments);
    }
};

// Calls a slot as a method of this signature.
template <typename Signature>
constexpr SlotCall kCallAs = &SlotCaller<Signature>::Call;

// Calls one slot of a fresh recorder and returns the name it recorded.
template <typename Recorder>
std::string RecordSlot(int slot, SlotCall call)
{
    // A new recorder for each call, so a name left by an earlier slot cannot be mistaken for the
    // answer.
    Recorder recorder;
    // The cast to the interface comes before the conversion to void*: SlotCall loses the type, and
    // the address has to be the one where the interface's vtable pointer lies.
    call(static_cast<typename Recorder::Interface*>(&recorder), slot);
    return recorder.called();
}

struct Slot {
    // Counted from the start of the vtable, so the inherited methods are included.
    int index;
    const char* method;
    // Carries the SDK's signature for this slot, with the types already erased.
    SlotCall call;
};

struct InterfaceSlots {
    const char* name;
    // RecordSlot for one recorder type. As a plain function pointer it hides that type, so that
    // all interfaces fit into one parameter list.
    std::string (*record)(int slot, SlotCall call);
    std::vector<Slot> slots;
};

void PrintTo(const InterfaceSlots& c, std::ostream* out) { *out << c.name; }

std::vector<Slot> UnknownSlots()
{
    return {{0, "QueryInterface", kCallAs<HRESULT(REFIID, void**)>},
            {1, "AddRef", kCallAs<ULONG()>},
            {2, "Release", kCallAs<ULONG()>}};
}

// Extends the IUnknown table as the interface itself does, so the first three slots are stated in
// one place.
std::vector<Slot> InspectableSlots()
{
    std::vector<Slot> slots = UnknownSlots();
    slots.push_back({3, "GetIids", kCallAs<HRESULT(ULONG*, IID**)>});
    slots.push_back({4, "GetRuntimeClassName", kCallAs<HRESULT(HSTRING*)>});
    slots.push_back({5, "GetTrustLevel", kCallAs<HRESULT(TrustLevel*)>});
    return slots;
}

// Joins the inherited slots, the interface's own and the marker into one table.
template <typename Recorder>
InterfaceSlots Interface(const char* name, std::vector<Slot> base, std::initializer_list<Slot> own)
{
    std::vector<Slot> slots = std::move(base);
    slots.insert(slots.end(), own);
    // The size before the push is the first free index: six inherited slots and one own method put
    // the marker at 7.
    slots.push_back({static_cast<int>(slots.size()), kPastTheEnd, kCallAs<HRESULT()>});
    return {name, &RecordSlot<Recorder>, std::move(slots)};
}

// Starts from six inherited slots, so the first own method has to be numbered 6.
template <typename Recorder>
InterfaceSlots WinRtInterface(const char* name, std::initializer_list<Slot> own)
{
    return Interface<Recorder>(name, InspectableSlots(), own);
}

// Starts from three inherited slots, so the first own method has to be numbered 3.
template <typename Recorder>
InterfaceSlots ComInterface(const char* name, std::initializer_list<Slot> own)
{
    return Interface<Recorder>(name, UnknownSlots(), own);
}

// Each interface's own methods at their absolute slots, as the SDK has them.
std::vector<InterfaceSlots> SdkSlots()
{
    // The numbers are written out and not generated, so that they can be compared with the SDK
    // line by line. The test rejects a gap or a repeated number before it calls the slot.
    return {
        WinRtInterface<SessionStaticsRecorder>("IGraphicsCaptureSessionStatics",
                                               {{6, "IsSupported", kCallAs<HRESULT(boolean*)>}}),
        WinRtInterface<SessionRecorder>("IGraphicsCaptureSession", {{6, "StartCapture", kCallAs<HRESULT()>}}),
        WinRtInterface<ItemRecorder>(
            "IGraphicsCaptureItem",
            {{6, "get_DisplayName", kCallAs<HRESULT(HSTRING*)>},
             {7, "get_Size", kCallAs<HRESULT(SizeInt32*)>},
             {8, "add_Closed", kCallAs<HRESULT(abi::IGraphicsCaptureItemClosedHandler*, EventRegistrationToken*)>},
             {9, "remove_Closed", kCallAs<HRESULT(EventRegistrationToken)>}}),
        WinRtInterface<FramePoolStatics2Recorder>("IDirect3D11CaptureFramePoolStatics2",
                                                  {{6, "CreateFreeThreaded",
                                                    kCallAs<HRESULT(IDirect3DDevice*, DirectXPixelFormat, INT32,
                                                                    SizeInt32, IDirect3D11CaptureFramePool**)>}}),
        WinRtInterface<FramePoolRecorder>(
            "IDirect3D11CaptureFramePool",
            {{6, "Recreate", kCallAs<HRESULT(IDirect3DDevice*, DirectXPixelFormat, INT32, SizeInt32)>},
             {7, "TryGetNextFrame", kCallAs<HRESULT(IDirect3D11CaptureFrame**)>},
             {8, "add_FrameArrived", kCallAs<HRESULT(abi::IFrameArrivedHandler*, EventRegistrationToken*)>},
             {9, "remove_FrameArrived", kCallAs<HRESULT(EventRegistrationToken)>},
             {10, "CreateCaptureSession", kCallAs<HRESULT(IGraphicsCaptureItem*, IGraphicsCaptureSession**)>},
             {11, "get_DispatcherQueue", kCallAs<HRESULT(IInspectable**)>}}),
        WinRtInterface<FrameRecorder>("IDirect3D11CaptureFrame",
                                      {{6, "get_Surface", kCallAs<HRESULT(IDirect3DSurface**)>},
                                       {7, "get_SystemRelativeTime", kCallAs<HRESULT(TimeSpan*)>},
                                       {8, "get_ContentSize", kCallAs<HRESULT(SizeInt32*)>}}),
        WinRtInterface<DeviceRecorder>("IDirect3DDevice", {{6, "Trim", kCallAs<HRESULT()>}}),
        WinRtInterface<SurfaceRecorder>("IDirect3DSurface",
                                        {{6, "get_Description", kCallAs<HRESULT(Direct3DSurfaceDescription*)>}}),
        WinRtInterface<ClosableRecorder>("IClosable", {{6, "Close", kCallAs<HRESULT()>}}),
        ComInterface<ItemInteropRecorder>("IGraphicsCaptureItemInterop",
                                          {{3, "CreateForWindow", kCallAs<HRESULT(HWND, REFIID, void**)>},
                                           {4, "CreateForMonitor", kCallAs<HRESULT(HMONITOR, REFIID, void**)>}}),
        ComInterface<DxgiInterfaceAccessRecorder>("IDirect3DDxgiInterfaceAccess",
                                                  {{3, "GetInterface", kCallAs<HRESULT(REFIID, void**)>}}),
        ComInterface<FrameArrivedHandlerRecorder>(
            "IFrameArrivedHandler", {{3, "Invoke", kCallAs<HRESULT(IDirect3D11CaptureFramePool*, IInspectable*)>}}),
        ComInterface<ItemClosedHandlerRecorder>(
            "IGraphicsCaptureItemClosedHandler",
            {{3, "Invoke", kCallAs<HRESULT(IGraphicsCaptureItem*, IInspectable*)>}}),
    };
}

class VtableSlots : public testing::TestWithParam<InterfaceSlots> {};

// Calls the slots in rising order and compares each recorded name with the table. A method that is
// missing, extra or out of place shows up as a wrong name at the slot where the order first
// differs.
TEST_P(VtableSlots, HoldTheSdkMethodsAndNothingAfterTheLast)
{
    const InterfaceSlots& expected = GetParam();
    int next = 0;
    for (const Slot& slot : expected.slots) {
        // Fatal, unlike the name check: with a faulty table the later indexes could lie outside
        // the vtable.
        ASSERT_EQ(slot.index, next++) << "the table skips a slot";
        std::string called = expected.record(slot.index, slot.call);
        EXPECT_EQ(called, slot.method) << expected.name << " slot " << slot.index;
        // Normally this ends the loop at the last entry. If an interface declared only three of
        // four methods from slot 6 on, the marker would answer at 9; the name check reports it,
        // and slot 10, which does not exist, is never read.
        if (called == kPastTheEnd) {
            break;
        }
    }
}

// The interface name becomes part of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(PlatformAbi, VtableSlots, testing::ValuesIn(SdkSlots()),
                         [](const testing::TestParamInfo<InterfaceSlots>& info) { return info.param.name; });

} // namespace
} // namespace kestrin::test

// Defined at global scope because GUID is declared there: gtest finds PrintTo through the
// argument's namespace and would not see one inside kestrin::test.
void PrintTo(const GUID& guid, std::ostream* out) { *out << kestrin::test::BracedLowercase(guid); }
