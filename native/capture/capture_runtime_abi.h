// The Windows.Graphics.Capture and Direct3D 11 interop interfaces the library
// uses, which the installed headers do not declare. Vtable order and IIDs are
// those of the Windows SDK: slots 0-2 IUnknown, 3-5 IInspectable, then each
// interface's own methods in IDL order (property getters as get_X).
// Each interface names its IID as a static member, so the code passes IIDs
// explicitly and needs no compiler-specific uuid attribute.
#pragma once

#include <windows.h>
#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>

namespace kestrin::abi {

// Windows.Graphics.SizeInt32
struct SizeInt32 {
    // Signed, so a bad size can be negative as well as zero; WithinCaptureSizeLimits rejects both.
    // Width must stay first, since the runtime reads and writes this struct by layout.
    INT32 Width;
    INT32 Height;
};

// Windows.Foundation.TimeSpan, in 100-ns ticks.
struct TimeSpan {
    // 10,000,000 ticks make one second, so a 60 Hz frame interval is about 166,667.
    INT64 Duration;
};

// Windows.Graphics.DirectX.DirectXPixelFormat: the DXGI_FORMAT numbering.
enum DirectXPixelFormat : INT32 {
    DirectXPixelFormat_Unknown = 0,
    // Four 16-bit floats, 8 bytes a pixel, so values above 1.0 survive. The pool is created with
    // this format, and code that reads its frames must step by 8 bytes, not 4.
    DirectXPixelFormat_R16G16B16A16Float = 10,
    DirectXPixelFormat_B8G8R8A8UIntNormalized = 87,
};

// Windows.Graphics.DirectX.Direct3D11
struct Direct3DMultisampleDescription {
    // Count 1 with Quality 0 means no multisampling, as in DXGI_SAMPLE_DESC.
    INT32 Count;
    INT32 Quality;
};

// Filled in by the callee through a pointer: five 4-byte values, 20 bytes in all. Dropping or
// narrowing a field would let the callee write past the end of the caller's variable.
struct Direct3DSurfaceDescription {
    INT32 Width;
    INT32 Height;
    DirectXPixelFormat Format;
    Direct3DMultisampleDescription MultisampleDescription;
};

// The handlers and the frame pool name these types before their definitions; pointers to
// incomplete types are enough for that.
struct IDirect3D11CaptureFrame;
struct IDirect3D11CaptureFramePool;
struct IGraphicsCaptureItem;
struct IGraphicsCaptureSession;

// Windows.Foundation.IClosable
struct IClosable : IInspectable {
    static constexpr IID iid{0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};
    // Slot 6, the first after IInspectable. Releasing a reference is no substitute: other holders
    // may keep the object alive, while Close ends its work at once.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice
struct IDirect3DDevice : IInspectable {
    static constexpr IID iid{0xA37624AB, 0x8D5F, 0x4650, {0x9D, 0x3E, 0x9E, 0xAE, 0x3D, 0x9B, 0xC6, 0x70}};
    virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface
struct IDirect3DSurface : IInspectable {
    static constexpr IID iid{0x0BF4A146, 0x13C1, 0x4694, {0xBE, 0xE3, 0x7A, 0xBF, 0x15, 0xEA, 0xF5, 0x86}};
    virtual HRESULT STDMETHODCALLTYPE get_Description(Direct3DSurfaceDescription* value) = 0;
};

// Windows::Graphics::DirectX::Direct3D11::IDirect3DDxgiInterfaceAccess (COM)
struct IDirect3DDxgiInterfaceAccess : IUnknown {
    static constexpr IID iid{0xA9B3D012, 0x3DF2, 0x4EE3, {0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1}};
    // The base is IUnknown, so this is slot 3; deriving from IInspectable would move it to slot 6
    // and break the call. It hands out the DXGI or Direct3D object beneath a runtime surface, with
    // a reference the caller must release.
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID riid, void** object) = 0;
};

// TypedEventHandler<GraphicsCaptureItem, IInspectable>
struct IGraphicsCaptureItemClosedHandler : IUnknown {
    // The IID of a generic handler is computed from its type arguments, so a handler for another
    // sender or argument type needs a different one.
    static constexpr IID iid{0xE9C610C0, 0xA68C, 0x5BD9, {0x80, 0x21, 0x85, 0x89, 0x34, 0x6E, 0xEE, 0xE2}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(IGraphicsCaptureItem* sender, IInspectable* args) = 0;
};

// TypedEventHandler<Direct3D11CaptureFramePool, IInspectable>
struct IFrameArrivedHandler : IUnknown {
    static constexpr IID iid{0x51A947F7, 0x79CF, 0x5A3E, {0xA3, 0xA5, 0x12, 0x89, 0xCF, 0xA6, 0xDF, 0xE8}};
    // Called by the runtime on an object the library implements. With a free-threaded pool it
    // arrives on a worker thread, so state shared with the capturing thread needs synchronisation.
    // The sender is borrowed for the call; keeping it takes an AddRef.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IDirect3D11CaptureFramePool* sender, IInspectable* args) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSessionStatics
struct IGraphicsCaptureSessionStatics : IInspectable {
    static constexpr IID iid{0x2224A540, 0x5974, 0x49AA, {0xB2, 0x32, 0x08, 0x82, 0x53, 0x6F, 0x4C, 0xB5}};
    virtual HRESULT STDMETHODCALLTYPE IsSupported(boolean* result) = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureSession
struct IGraphicsCaptureSession : IInspectable {
    static constexpr IID iid{0x814E42A9, 0xF70F, 0x4AD7, {0x93, 0x9B, 0xFD, 0xDC, 0xC6, 0xEB, 0x88, 0x0D}};
    // Creating the session delivers no frames; they begin only after this call.
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// Windows.Graphics.Capture.IGraphicsCaptureItem
struct IGraphicsCaptureItem : IInspectable {
    static constexpr IID iid{0x79C3F95B, 0x31F7, 0x4EC2, {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};
    // Holds slot 6 so that get_Size lands in slot 7. Without this line a size request would run
    // the name getter on a SizeInt32 pointer.
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* value) = 0;
    // The token written here is what remove_Closed needs to unregister the same handler.
    virtual HRESULT STDMETHODCALLTYPE add_Closed(IGraphicsCaptureItemClosedHandler* handler,
                                                 EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Closed(EventRegistrationToken token) = 0;
};

// IGraphicsCaptureItemInterop (COM), the activation factory of GraphicsCaptureItem.
struct IGraphicsCaptureItemInterop : IUnknown {
    static constexpr IID iid{0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};
    // Slot 3, as the base is IUnknown. The result is untyped, so riid must name the interface of
    // the pointer that receives it.
    virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID riid, void** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID riid, void** result) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFrame
struct IDirect3D11CaptureFrame : IInspectable {
    static constexpr IID iid{0xFA50C623, 0x38DA, 0x4B32, {0xAC, 0xF3, 0xFA, 0x97, 0x34, 0xAD, 0x80, 0x0E}};
    virtual HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan* value) = 0;
    // The window's size when the frame was rendered, which can differ from the surface. If a pool
    // made at 800 x 600 meets a window grown to 1000 x 700, the surface stays 800 x 600 and holds
    // only part of the content.
    virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePool
struct IDirect3D11CaptureFramePool : IInspectable {
    static constexpr IID iid{0x24EB6D22, 0x1975, 0x422E, {0x82, 0xE7, 0x78, 0x0D, 0xBD, 0x8D, 0xDF, 0x24}};
    virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, DirectXPixelFormat pixelFormat,
                                               INT32 numberOfBuffers, SizeInt32 size) = 0;
    // Succeeds with a null result when no frame is waiting, so the pointer must be tested as well
    // as the HRESULT. A frame occupies its buffer until it is closed or released; with a single
    // buffer, no further frame can arrive before then.
    virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IFrameArrivedHandler* handler,
                                                       EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(EventRegistrationToken token) = 0;
    // Slot 10, after Recreate at 6, TryGetNextFrame at 7 and the two event methods at 8 and 9;
    // those declarations must stay even where nothing calls them.
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                           IGraphicsCaptureSession** result) = 0;
    // Windows.System.DispatcherQueue, not used here.
    virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** value) = 0;
};

// Windows.Graphics.Capture.IDirect3D11CaptureFramePoolStatics2
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
    static constexpr IID iid{0x589B103F, 0x6BBC, 0x5DF5, {0xA9, 0x91, 0x02, 0xE2, 0x8B, 0x3B, 0x66, 0xD5}};
    // Needs no DispatcherQueue on the creating thread, unlike a pool from the plain Create, so a
    // thread without a message loop can use it.
    virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device, DirectXPixelFormat pixelFormat,
                                                         INT32 numberOfBuffers, SizeInt32 size,
                                                         IDirect3D11CaptureFramePool** result) = 0;
};

// The runtime classes, by their activatable class IDs. Arrays, not
// std::array: the literal's own length and terminating NUL are what
// WindowsCreateStringReference is given.
// NOLINTBEGIN(modernize-avoid-c-arrays)
inline constexpr wchar_t kGraphicsCaptureSessionClass[] = L"Windows.Graphics.Capture.GraphicsCaptureSession";
// 44 characters in an array of 45; ClassIdFrom passes on 45 - 1 = 44. Declared as a pointer, the
// name would no longer match its array parameter.
inline constexpr wchar_t kGraphicsCaptureItemClass[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";
// 51 characters in an array of 52. ClassIdOf also falls back to this name for a slot value outside
// the enumeration.
inline constexpr wchar_t kDirect3D11CaptureFramePoolClass[] = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";
// NOLINTEND(modernize-avoid-c-arrays)

} // namespace kestrin::abi
