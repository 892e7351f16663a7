// One frame from start to end: the frame event and its handler, the wait and
// its exits, and the read-back into the caller's pixel buffer.
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KestrinCapture.h"
#include "frame_arrived_handler.h"
#include "frame_event.h"
#include "pixel_rows.h"
#include "support/allocation_failure.h"
#include "support/capture_fixture.h"

namespace kestrin::test {
namespace {

// Table cases print as their names.
template <typename Case>
requires requires(const Case& c) { std::string(c.name); }
// GoogleTest finds this overload by argument-dependent lookup, since the case structs live in the
// same namespace. The constraint limits it to types whose name converts to a string, so plain
// parameters such as DWORD or SizeInt32 keep their default printing.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The bytes a capture of `width` x `height` must hold: the top-left region of
// the doubles' pattern texture.
std::vector<UINT16> ExpectedPixels(int width, int height)
{
    // Values are pushed row by row, four channels to a pixel with no padding, so the value for (x,
    // y, c) sits at index (y * width + x) * 4 + c. That tight layout is what allows one memcmp
    // against the captured buffer.
    std::vector<UINT16> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (UINT c = 0; c < 4; ++c) {
                pixels.push_back(PatternValue(static_cast<UINT>(x), static_cast<UINT>(y), c));
            }
        }
    }
    return pixels;
}

// The capture size is the item's and the texture size the frame texture's. The texture may exceed
// the capture in either dimension but must not fall below it, which UnexpectedTexture covers.
struct SuccessCase {
    const char* name;
    abi::SizeInt32 capture;
    abi::SizeInt32 texture;
};

class FrameReadBack : public CaptureTest, public testing::WithParamInterface<SuccessCase> {};

TEST_P(FrameReadBack, ReturnsTheTopLeftCaptureRegionByteForByte)
{
    runtime.itemSize = GetParam().capture;
    runtime.textureSize = GetParam().texture;

    ASSERT_EQ(Run(), S_OK);
    // A fatal check, because the memcmp below reads through this pointer.
    ASSERT_NE(out.pixels, nullptr);
    EXPECT_EQ(out.width, GetParam().capture.Width);
    EXPECT_EQ(out.height, GetParam().capture.Height);
    EXPECT_EQ(out.sdrWhiteLevel, 80.0f);
    const std::vector<UINT16> expected = ExpectedPixels(out.width, out.height);
    // For the 61 x 37 case the list holds 61 * 37 * 4 = 9028 values, so 18056 bytes are compared.
    // A copy that stepped by the 100-pixel texture width would differ from the second row on.
    EXPECT_EQ(std::memcmp(out.pixels, expected.data(), expected.size() * sizeof(UINT16)), 0);
    // The allocation must fit the capture, not the texture: 18056 bytes for 61 x 37, where the
    // whole 100 x 90 texture would take 72000.
    EXPECT_EQ(runtime.lastAllocationSize.load(), static_cast<SIZE_T>(PixelBufferSize(out.width, out.height)));
    // The doubles' frame texture, then the call's staging texture: the frame
    // texture's own extent, format, mips, array and samples, CPU-readable.
    ASSERT_EQ(runtime.textureRequests.size(), 2u);
    const D3D11_TEXTURE2D_DESC& frame = runtime.textureRequests[0].description;
    const D3D11_TEXTURE2D_DESC& staging = runtime.textureRequests[1].description;
    // The frame texture has to carry some misc flag of its own. Otherwise the later check that the
    // staging texture has none could not tell clearing the flags from copying them.
    EXPECT_NE(frame.MiscFlags, 0u);
    EXPECT_EQ(staging.Width, static_cast<UINT>(GetParam().texture.Width));
    EXPECT_EQ(staging.Height, static_cast<UINT>(GetParam().texture.Height));
    EXPECT_EQ(staging.MipLevels, frame.MipLevels);
    EXPECT_EQ(staging.ArraySize, frame.ArraySize);
    EXPECT_EQ(staging.Format, frame.Format);
    EXPECT_EQ(staging.SampleDesc.Count, frame.SampleDesc.Count);
    EXPECT_EQ(staging.SampleDesc.Quality, frame.SampleDesc.Quality);
    EXPECT_EQ(staging.Usage, D3D11_USAGE_STAGING);
    EXPECT_EQ(staging.BindFlags, 0u);
    EXPECT_EQ(staging.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_READ));
    EXPECT_EQ(staging.MiscFlags, 0u);
    // The staging texture is created empty, so its pixels have to arrive by a copy from the frame
    // texture.
    EXPECT_FALSE(runtime.textureRequests[1].initialData);
    ExpectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(CaptureSizes, FrameReadBack,
                         testing::Values(SuccessCase{"TextureOfTheCaptureSize", {64, 48}, {64, 48}},
                                         SuccessCase{"LargerTexture", {61, 37}, {100, 90}},
                                         SuccessCase{"OnePixel", {1, 1}, {1, 1}},
                                         SuccessCase{"OnePixelOfALargerTexture", {1, 1}, {17, 9}}),
                         [](const auto& info) { return info.param.name; });

TEST(PixelRows, APitchLargerThanTheRowLeavesNoGapAndCopiesNothingOfTheRest)
{
    constexpr int width = 3;
    constexpr int height = 4;
    // A row holds 3 * 8 = 24 bytes and the pitch is 64, so 40 bytes of padding follow each row.
    constexpr UINT pitch = width * 8 + 40;
    std::vector<BYTE> source(pitch * height, 0xEE); // 0xEE marks the padding
    for (int y = 0; y < height; ++y) {
        for (int b = 0; b < width * 8; ++b) {
            // Row y holds the values y * 32 to y * 32 + 23, so no value occurs in two rows and the
            // highest is 3 * 32 + 23 = 119. Neither a byte from a wrong row nor a padding byte of
            // 0xEE can pass for the right one.
            source[y * pitch + b] = static_cast<BYTE>(y * 32 + b);
        }
    }
    // Eight guard bytes follow the 96 that the rows need, and the last check reads the first of
    // them.
    std::vector<BYTE> buffer(PixelBufferSize(width, height) + 8, 0x11);

    CopyPixelRows(buffer.data(), source.data(), pitch, width, height);

    for (int y = 0; y < height; ++y) {
        for (int b = 0; b < width * 8; ++b) {
            ASSERT_EQ(buffer[y * width * 8 + b], static_cast<BYTE>(y * 32 + b)) << "row " << y << " byte " << b;
        }
    }
    EXPECT_EQ(buffer[PixelBufferSize(width, height)], 0x11); // nothing past the buffer's end
}

TEST(PixelRows, TheLargestCaptureIsSizedIn64Bits)
{
    EXPECT_EQ(PixelBufferSize(8000, 5000), 320'000'000);
    // 16384 * 16384 * 8 is 2147483648, one more than a signed 32-bit integer can hold. The
    // expected value starts from an int64_t so that its own multiplication does not overflow.
    EXPECT_EQ(PixelBufferSize(16384, 16384), std::int64_t{16384} * 16384 * 8);
}

using FrameCapture = CaptureTest;

TEST_F(FrameCapture, AFrameBeforeTheWaitAndSeveralFramesActLikeOne)
{
    for (FrameDelivery delivery : {FrameDelivery::BeforeTheWait, FrameDelivery::Repeatedly}) {
        runtime.delivery = delivery;
        Outputs result;
        // Both calls share one runtime and one factory cache, so the second also runs on whatever
        // state the first left in them. Each gets its own Outputs, whose pixels the caller must
        // free with CoTaskMemFree.
        ASSERT_EQ(Capture(runtime, factories, window.hwnd(), GetCurrentProcessId(), result), S_OK);
        CoTaskMemFree(result.pixels);
    }
    ExpectNothingLeftBehind();
    EXPECT_EQ(runtime.failedEventSets.load(), 0);
}

// The parameter is what the wait for the frame returns. None of the values means signalled, and
// all of them must end in the same KS_E_TIMEOUT, including a wait that failed outright.
class FrameWaitFails : public CaptureTest, public testing::WithParamInterface<DWORD> {};

TEST_P(FrameWaitFails, RemovesTheHandlerClosesSessionThenPoolAndTimesOut)
{
    runtime.delivery = FrameDelivery::Never;
    runtime.frameWaitResult = GetParam();

    EXPECT_EQ(Run(), KS_E_TIMEOUT);
    EXPECT_EQ(runtime.frameWaitMilliseconds, std::optional<DWORD>(5000)); // the wait's limit, not the result's
    ExpectNoCapture(out);
    // The white level is expected even though there is no capture, so a failure at the wait must
    // not reset it.
    EXPECT_EQ(out.sdrWhiteLevel, 80.0f);
    ExpectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(FrameCapture, FrameWaitFails,
                         testing::Values(DWORD{WAIT_TIMEOUT}, WAIT_FAILED, WAIT_ABANDONED));

TEST_F(FrameCapture, AnInvokeAfterTheCallReturnedFindsTheEventOpenAndTheLastOwnerClosesIt)
{
    runtime.delivery = FrameDelivery::AlsoAfterReturn;

    ASSERT_EQ(Run(), S_OK);
    // The delivering thread still holds the handler, so the event is open.
    EXPECT_EQ(runtime.closesOf(runtime.frameEvent), 0);
    // This second Invoke comes after the call has returned and given up its own share of the
    // event. The handler's share must keep the handle valid, or setting the event would fail and
    // be counted below.
    runtime.DeliverLateFrame();
    // The counters are read after the join, because the delivering thread may drop the last
    // reference to the handler, and so close the event, at any moment before it.
    runtime.JoinDeliveries();
    EXPECT_EQ(runtime.failedEventSets.load(), 0);
    EXPECT_EQ(runtime.eventsSet.load(), 2);
    EXPECT_EQ(runtime.closesOf(runtime.frameEvent), 1);
    ExpectNothingLeftBehind();
}

TEST_F(FrameCapture, TheEventIsManualResetUnsignalledAndUnnamedAndClosedExactlyOnce)
{
    ASSERT_EQ(Run(), S_OK);
    // With the default delivery another thread may still hold the handler when the call returns,
    // so the close count is settled once that thread has been joined.
    runtime.JoinDeliveries();
    EXPECT_TRUE(runtime.eventRequest.made);
    EXPECT_TRUE(runtime.eventRequest.defaultSecurity);
    EXPECT_EQ(runtime.eventRequest.manualReset, TRUE);
    EXPECT_EQ(runtime.eventRequest.initialState, FALSE);
    EXPECT_TRUE(runtime.eventRequest.unnamed);
    EXPECT_NE(runtime.frameEvent, nullptr);
    EXPECT_EQ(runtime.closesOf(runtime.frameEvent), 1);
}

TEST_F(FrameCapture, WithTheHandlerGoneTheCallClosesTheEventBeforeItReturns)
{
    runtime.delivery = FrameDelivery::BeforeTheWait; // no delivering thread keeps the handler

    ASSERT_EQ(Run(), S_OK);
    // No join comes first here: the call itself held the last reference, so the close must already
    // have happened on this thread.
    EXPECT_EQ(runtime.closesOf(runtime.frameEvent), 1);
}

// The result cannot simply be HRESULT_FROM_WIN32 of the last error: for ERROR_SUCCESS that gives
// S_OK, so that case expects E_FAIL instead.
struct EventFailure {
    const char* name;
    DWORD lastError; // what the failing CreateEventW leaves
    HRESULT result;
};

class EventCreationFails : public CaptureTest, public testing::WithParamInterface<EventFailure> {};

// A last error of 0 still fails the call at once: it must not pass for
// success and go on to wait with no event.
TEST_P(EventCreationFails, AFailedEventCreationReturnsTheLastErrorAndClosesNoNullHandle)
{
    runtime.eventCreationError = GetParam().lastError;

    EXPECT_EQ(Run(), GetParam().result);
    // The handle is null after a failed creation, and the cleanup must not pass it on to be
    // closed.
    EXPECT_EQ(runtime.closesOf(nullptr), 0);
    EXPECT_EQ(runtime.frameWaitMilliseconds, std::nullopt); // no wait without an event
    ExpectNoCapture(out);
    ExpectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(FrameCapture, EventCreationFails,
                         testing::Values(EventFailure{"NotEnoughMemory", ERROR_NOT_ENOUGH_MEMORY,
                                                      HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)},
                                         EventFailure{"NoErrorLeft", ERROR_SUCCESS, E_FAIL}),
                         [](const auto& info) { return info.param.name; });

// --- The handler's interfaces ---

// An object's count of references, read by adding one and letting it go.
ULONG References(IUnknown* object)
{
    // Release returns the count after its decrement, which equals the count before AddRef. The
    // number is dependable as long as no other thread touches the object in between.
    object->AddRef();
    return object->Release();
}

struct InterfaceCase {
    const char* name;
    IID iid;
    bool answered;
};

// The delegate's IID with one bit of its last byte changed: a comparison of
// part of an IID would take it for the delegate.
constexpr IID kNearlyTheDelegate = [] {
    IID iid = abi::IFrameArrivedHandler::iid;
    iid.Data4[7] ^= 0x01;
    return iid;
}();

// The handler as the call makes it, on an event of its own.
class HandlerInterface : public testing::TestWithParam<InterfaceCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateFrameEvent(platform, event), S_OK);
        // attach takes over the reference that the new object starts with and adds none. A plain
        // assignment of a raw pointer that added one would leave the handler undestroyed.
        handler.attach(new FrameArrivedHandler(platform, event));
    }

    // Members are destroyed in reverse order, so the handler goes first, then the fixture's share
    // of the event, then the platform that both were created with.
    TestPlatform platform;
    FrameEvent event;
    com_ptr<abi::IFrameArrivedHandler> handler;
};

TEST_P(HandlerInterface, AnswersItsInterfacesWithAReferenceAddedAndRefusesTheRest)
{
    IUnknown* identity = handler.get();
    const ULONG before = References(identity);
    void* object = reinterpret_cast<void*>(static_cast<UINT_PTR>(0x5A5A5A5A)); // a refusal writes null over it

    const HRESULT hr = handler->QueryInterface(GetParam().iid, &object);

    if (GetParam().answered) {
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(object, nullptr);
        // COM interfaces derive from IUnknown, so the untyped pointer can be used as one whichever
        // interface was asked for.
        auto* answer = static_cast<IUnknown*>(object);
        EXPECT_EQ(References(identity), before + 1);
        // COM identity requires that asking any interface of an object for IUnknown gives the same
        // pointer. It matters most for IMarshal, whose answer comes from the aggregated marshaler
        // and must still lead back to the handler.
        com_ptr<IUnknown> unknown; // the same object: its IUnknown is the handler's
        ASSERT_EQ(answer->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
        EXPECT_EQ(unknown.get(), identity);
        // This reference has to go before the next line, or the Release there would return before
        // + 1.
        unknown.reset();
        EXPECT_EQ(answer->Release(), before);
    } else {
        EXPECT_EQ(hr, E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(References(identity), before);
    }
    // A null output pointer is refused for known and unknown interfaces alike, and no reference
    // may be added on the way.
    EXPECT_EQ(handler->QueryInterface(GetParam().iid, nullptr), E_POINTER);
    EXPECT_EQ(References(identity), before);
}

INSTANTIATE_TEST_SUITE_P(FrameCapture, HandlerInterface,
                         testing::Values(InterfaceCase{"IUnknown", IID_IUnknown, true},
                                         InterfaceCase{"Delegate", abi::IFrameArrivedHandler::iid, true},
                                         InterfaceCase{"IAgileObject", IID_IAgileObject, true},
                                         // The free-threaded marshaler's, aggregated: this object is its IUnknown.
                                         InterfaceCase{"IMarshal", IID_IMarshal, true},
                                         InterfaceCase{"IInspectable", __uuidof(IInspectable), false},
                                         InterfaceCase{"IClassFactory", IID_IClassFactory, false},
                                         InterfaceCase{"NearlyTheDelegate", kNearlyTheDelegate, false},
                                         InterfaceCase{"NullIid", GUID_NULL, false}),
                         [](const auto& info) { return info.param.name; });

// The event is made, then the allocations that follow on the call's thread:
// 1, the record of its shared owner; 2, the handler object.
class WorkingStorageFails : public CaptureTest, public testing::WithParamInterface<int> {};

TEST_P(WorkingStorageFails, FailsTheCallAndStillClosesTheEventOnce)
{
    struct : FakeCaptureRuntime {
        int nth = 0;
        HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) override
        {
            // The event is created first and the failure armed afterwards, so the count starts
            // with the next allocation. Armed earlier, it would also count whatever creating the
            // event allocates.
            HANDLE event = FakeCaptureRuntime::CreateEventW(attributes, manualReset, initialState, name);
            FailAllocation(nth);
            return event;
        }
    } failing;
    failing.nth = GetParam();
    TestFactoryCache cache;

    EXPECT_EQ(Capture(failing, cache, window.hwnd(), GetCurrentProcessId(), out), E_FAIL);
    // Disarmed before the checks, which allocate themselves, for instance to build the expected
    // log.
    FailAllocation(0);
    EXPECT_EQ(failing.closesOf(failing.frameEvent), 1);
    // The whole log is compared, so the order counts: the event is closed first, COM is
    // uninitialized after the last release, and session and pool are released without an explicit
    // close.
    EXPECT_EQ(failing.log.Entries(), Log({"close event", "release session", "release pool", "release runtime device",
                                          "release item", "CoUninitialize", "close process handle"}));
    EXPECT_EQ(out.pixels, nullptr);
    EXPECT_EQ(out.sdrWhiteLevel, 80.0f);
}

INSTANTIATE_TEST_SUITE_P(FrameCapture, WorkingStorageFails, testing::Values(1, 2));

TEST_F(FrameCapture, AFailingRegistrationReturnsItsHresultWithoutStarting)
{
    runtime.addFrameArrivedResult = E_ACCESSDENIED;

    EXPECT_EQ(Run(), E_ACCESSDENIED);
    ExpectNothingLeftBehind();
}

TEST_F(FrameCapture, AFailingStartReturnsItsHresultAndLeavesTheHandlerToThePool)
{
    // The literal does not fit a signed 32-bit integer and is therefore unsigned; the cast gives
    // it the HRESULT type that the runtime and the comparison use.
    runtime.startCaptureResult = static_cast<HRESULT>(0x80070015);

    EXPECT_EQ(Run(), static_cast<HRESULT>(0x80070015));
    ExpectNothingLeftBehind();
}

TEST_F(FrameCapture, NoFrameClosesSessionAndPoolAndFails)
{
    runtime.deliverFrame = false;

    // A missing frame is a plain failure, distinct from the KS_E_TIMEOUT of a wait that ends
    // unsignalled.
    EXPECT_EQ(Run(), E_FAIL);
    ExpectNothingLeftBehind();
}

class ContentSizeChanged : public CaptureTest, public testing::WithParamInterface<abi::SizeInt32> {};

TEST_P(ContentSizeChanged, ClosesFrameSessionAndPoolAndAsksForARetry)
{
    runtime.contentSize = GetParam();
    runtime.delivery = FrameDelivery::BeforeTheWait; // the call lets go of the event last

    EXPECT_EQ(Run(), KS_E_SIZE_CHANGED);
    // The size is compared before any pixel memory is requested, so this exit has no buffer to
    // free.
    EXPECT_EQ(runtime.taskMemAllocs.load(), 0);
    ExpectNothingLeftBehind();
}

// Against a 64 x 48 capture these change the width alone, the height alone, and both in opposite
// directions. Growth counts as a change just as shrinking does, so a check for a smaller size
// would not do.
INSTANTIATE_TEST_SUITE_P(FrameCapture, ContentSizeChanged,
                         testing::Values(abi::SizeInt32{65, 48}, abi::SizeInt32{64, 47}, abi::SizeInt32{63, 49}));

struct TextureCase {
    const char* name;
    DXGI_FORMAT format;
    abi::SizeInt32 size;
};

class UnexpectedTexture : public CaptureTest, public testing::WithParamInterface<TextureCase> {};

TEST_P(UnexpectedTexture, IsRefusedWithoutClosingOrAllocating)
{
    runtime.textureFormat = GetParam().format;
    runtime.textureSize = GetParam().size;

    EXPECT_EQ(Run(), E_UNEXPECTED);
    EXPECT_EQ(runtime.taskMemAllocs.load(), 0);
    // On this exit nothing is closed explicitly; session, pool and frame are just released.
    EXPECT_TRUE(ExplicitCloses(runtime.log.Entries()).empty());
    ExpectNothingLeftBehind();
}

// The wrong format also has four 16-bit channels, so its byte size matches and only the format
// value gives it away. The other two are each one pixel short in one dimension.
INSTANTIATE_TEST_SUITE_P(FrameCapture, UnexpectedTexture,
                         testing::Values(TextureCase{"WrongFormat", DXGI_FORMAT_R16G16B16A16_UNORM, {64, 48}},
                                         TextureCase{"Narrower", DXGI_FORMAT_R16G16B16A16_FLOAT, {63, 48}},
                                         TextureCase{"Lower", DXGI_FORMAT_R16G16B16A16_FLOAT, {64, 47}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(FrameCapture, NoMemoryForThePixelsIsOutOfMemoryWithNothingClosed)
{
    runtime.failTaskMemAlloc = true;
    runtime.delivery = FrameDelivery::BeforeTheWait; // the call lets go of the event last

    EXPECT_EQ(Run(), E_OUTOFMEMORY);
    EXPECT_EQ(out.pixels, nullptr);
    EXPECT_EQ(out.sdrWhiteLevel, 80.0f);
    ExpectNothingLeftBehind();
}

TEST_F(FrameCapture, AFailingPoolCloseOnSuccessFreesThePixelsAndWritesNoOutput)
{
    // The pool is closed after the pixels have been copied, so its failure turns a finished
    // capture into an error. The buffer already allocated must then be freed, which the counts of
    // one allocation and one free confirm.
    runtime.closeFailures["pool"] = static_cast<HRESULT>(0x8000000E);
    runtime.delivery = FrameDelivery::BeforeTheWait; // the call lets go of the event last

    EXPECT_EQ(Run(), static_cast<HRESULT>(0x8000000E));
    ExpectNoCapture(out);
    EXPECT_EQ(out.sdrWhiteLevel, 80.0f);
    EXPECT_EQ(runtime.taskMemAllocs.load(), 1);
    EXPECT_EQ(runtime.taskMemFrees.load(), 1);
    ExpectNothingLeftBehind();
}

TEST_F(FrameCapture, AFailingSessionCloseOnTimeOutLeavesThePoolUnclosed)
{
    runtime.delivery = FrameDelivery::Never;
    runtime.frameWaitResult = WAIT_TIMEOUT;
    runtime.closeFailures["session"] = E_ACCESSDENIED;

    // The failed close replaces the KS_E_TIMEOUT that this exit would otherwise return, and it
    // ends the cleanup before the pool's turn.
    EXPECT_EQ(Run(), E_ACCESSDENIED);
    EXPECT_EQ(ExplicitCloses(runtime.log.Entries()), Log({"close session"}));
}

TEST_F(FrameCapture, TheHandlerIsFreeThreadedAndMarshalsIntoASingleThreadedApartmentAsItself)
{
    // The frame "arrives" without an Invoke, so the event is still unsignalled
    // after the call.
    runtime.delivery = FrameDelivery::Never;
    runtime.frameWaitResult = WAIT_OBJECT_0;
    abi::IFrameArrivedHandler* registered = nullptr;
    com_ptr<IStream> stream;
    runtime.onRegistered = [&](abi::IFrameArrivedHandler* handler) {
        // Kept without a reference and used just to compare addresses. The marshaled data in the
        // stream is what keeps the handler alive once the call has returned.
        registered = handler;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
        EXPECT_EQ(CoMarshalInterface(stream.get(), abi::IFrameArrivedHandler::iid, handler, MSHCTX_INPROC, nullptr,
                                     MSHLFLAGS_NORMAL),
                  S_OK);
    };

    ASSERT_EQ(Run(), S_OK);
    // A fatal assertion inside the callback leaves the callback alone, not the test, so the stream
    // is checked again here before it is used.
    ASSERT_TRUE(stream);
    RunOnThreadIn(COINIT_APARTMENTTHREADED, [&] {
        // Marshaling left the stream position behind the written data, so it must be rewound
        // before unmarshaling.
        ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
        com_ptr<abi::IFrameArrivedHandler> unmarshaled;
        ASSERT_EQ(CoUnmarshalInterface(stream.get(), abi::IFrameArrivedHandler::iid, unmarshaled.put_void()), S_OK);
        EXPECT_EQ(unmarshaled.get(), registered); // the object itself, no proxy
        // A timeout of 0 polls the state without blocking. The event is manual-reset, so a poll
        // that finds it signalled does not reset it.
        EXPECT_EQ(WaitForSingleObject(runtime.frameEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        // Both arguments are null, so the handler must signal the event without using the sender
        // or its arguments.
        EXPECT_EQ(unmarshaled->Invoke(nullptr, nullptr), S_OK);
        EXPECT_EQ(WaitForSingleObject(runtime.frameEvent, 0), WAIT_OBJECT_0);
    });
    // That reference was the handler's last: the event went with it.
    EXPECT_EQ(runtime.closesOf(runtime.frameEvent), 1);
    ExpectNothingLeftBehind();
}

} // namespace
} // namespace kestrin::test
