// The white-level query on the real display under Wine, with doubles for the
// two requests Wine does not answer (advanced colour and SDR white level), and
// on faked display configurations for the monitor names, the path search, the
// failures and the lists' storage.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdr_white_level.h"
#include "support/test_platform.h"
#include "support/test_window.h"

namespace kestrin::test {
namespace {

// What this program's heap did on one thread while a test watched it, so that
// a test sees which lists the query allocated and in which order it freed them.
class HeapLog {
public:
    // What block and size mean depends on the kind: Allocated has both, Refused has a null block
    // with the size asked for, and Freed has the block with size 0, since a plain delete does not
    // know the size.
    enum class Kind { Allocated, Refused, Freed };
    struct Event {
        Kind kind;
        const void* block;
        std::size_t size;
    };

    // Larger blocks are refused as by a heap that lacks the memory: an enormous
    // list then fails at its allocation, whatever this machine would commit.
    static constexpr std::size_t kLargestBlock = std::size_t{1} << 30;

    HeapLog() = default;
    // Stopping here keeps the thread's pointer from outliving the log, or the next allocation on
    // that thread would write into a dead object.
    ~HeapLog() { Stop(); }
    HeapLog(const HeapLog&) = delete;
    HeapLog& operator=(const HeapLog&) = delete;

    void Start() noexcept;
    void Stop() noexcept;
    // Static, because operator new and operator delete call it without knowing a log. It must not
    // allocate or free through them, or it would call itself without end.
    static void Note(Kind kind, const void* block, std::size_t size) noexcept;

    // Call this after Stop: the returned vector is allocated through operator new and would
    // otherwise add an event of its own to the log.
    std::vector<Event> Events() const
    {
        EXPECT_LE(count_, events_.size()) << "heap events beyond the log's capacity were dropped";
        // count_ goes on rising after the array is full, so the copy is cut at its size; with 600
        // events noted, 512 are returned.
        return {events_.begin(), events_.begin() + std::min(count_, events_.size())};
    }

    // Whether `block` was freed, once, and where in the log.
    std::optional<std::size_t> FreeOf(const void* block) const
    {
        std::optional<std::size_t> found;
        const auto events = Events();
        for (std::size_t i = 0; i < events.size(); ++i) {
            // The log holds addresses, not identities: if the heap hands a freed address out again
            // and that is freed too, it counts as a second free.
            if (events[i].kind == Kind::Freed && events[i].block == block) {
                EXPECT_FALSE(found) << "block freed twice";
                found = i;
            }
        }
        return found;
    }

private:
    // Storage inside the object lets Note record an event without using the heap it observes.
    std::array<Event, 512> events_{};
    // Counts dropped events too, which lets Events report that the array was too small.
    std::size_t count_ = 0;
};

// The log of the test that watches, on that test's thread only: other threads'
// allocations stay out of it.
thread_local HeapLog* tWatchingHeapLog = nullptr;

void HeapLog::Start() noexcept { tWatchingHeapLog = this; }

void HeapLog::Stop() noexcept
{
    // A log that was replaced by another Start must not silence its successor.
    if (tWatchingHeapLog == this) {
        tWatchingHeapLog = nullptr;
    }
}

void HeapLog::Note(Kind kind, const void* block, std::size_t size) noexcept
{
    if (HeapLog* log = tWatchingHeapLog) {
        if (log->count_ < log->events_.size()) {
            log->events_[log->count_] = {kind, block, size};
        }
        ++log->count_;
    }
}

} // namespace
} // namespace kestrin::test

// This program's heap: malloc and free, noted in the watching log. Kept out of
// line, or GCC would see each inlined free() meet a block from operator new.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    using kestrin::test::HeapLog;
    if (size <= HeapLog::kLargestBlock) {
        // malloc(0) may return null, while operator new must give a non-null pointer, so an empty
        // request takes one byte.
        if (void* block = std::malloc(size == 0 ? 1 : size)) {
            HeapLog::Note(HeapLog::Kind::Allocated, block, size);
            return block;
        }
    }
    HeapLog::Note(HeapLog::Kind::Refused, nullptr, size);
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* block) noexcept
{
    using kestrin::test::HeapLog;
    // Deleting null is allowed and leaves no event, so each Freed event names a real block.
    if (block) {
        HeapLog::Note(HeapLog::Kind::Freed, block, 0);
    }
    std::free(block);
}

// Compilers may call this sized form for a plain delete expression. Going through the unsized one
// notes the block once and releases it with the same free.
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace kestrin::test {
namespace {

// Table cases print as their names.
template <typename Case>
requires requires(const Case& c) { std::string(c.name); }
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case structs. The constraint limits it to types whose name member converts to a string, leaving
// others to the library's own printing.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// No case expects this negative level, so finding the same bits after a call shows that the query
// did not store a result.
constexpr float kUntouched = -3.5f;
// ERROR_NOT_FOUND is 1168, or 0x490, in HRESULT form: the result when no active path belongs to
// the monitor.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

// Levels are compared by bit pattern, so a difference of one unit in the last place counts and no
// other rounding is tolerated.
std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Sources and targets of faked paths get adapters of their own, so a request
// shows which half of the path it was filled from.
LUID SourceAdapter(UINT32 id) { return LUID{0x5000 + id, 0x51}; }
// Target 5 gets low part 0x7005 and high part 0x71, printed as 7005:71 in the request log; source
// 2 gives 5002:51.
LUID TargetAdapter(UINT32 id) { return LUID{0x7000 + id, 0x71}; }

DISPLAYCONFIG_PATH_INFO PathOf(UINT32 source, UINT32 target)
{
    DISPLAYCONFIG_PATH_INFO path{};
    path.sourceInfo.adapterId = SourceAdapter(source);
    path.sourceInfo.id = source;
    path.targetInfo.adapterId = TargetAdapter(target);
    path.targetInfo.id = target;
    path.flags = DISPLAYCONFIG_PATH_ACTIVE;
    return path;
}

bool AllZero(const void* bytes, std::size_t size)
{
    const auto* first = static_cast<const unsigned char*>(bytes);
    return std::all_of(first, first + size, [](unsigned char byte) { return byte == 0; });
}

// Copies a name into a 32-unit field: NUL-terminated when shorter, filling the
// field without a NUL when it has 32 units. Units after an embedded NUL are kept.
void WriteName(WCHAR (&field)[32], const std::wstring& name)
{
    // Clearing the whole field first gives a shorter name its NUL and removes what a reused record
    // held from the path before.
    std::fill(std::begin(field), std::end(field), L'\0');
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 32), field);
}

struct SourceAnswer {
    std::wstring name;
    LONG result = ERROR_SUCCESS; // the name is written even when this fails
};

// The scripted replies for one target. The defaults are successful requests with advanced colour
// off, so a case names only the fields it changes.
struct TargetAnswer {
    LONG colourResult = ERROR_SUCCESS;
    UINT32 colourWord = 0; // bit 1: advanced colour enabled
    LONG whiteResult = ERROR_SUCCESS;
    ULONG whiteLevel = 0;
};

// Bit 1 alone; with it set the query goes on to ask for the white level, and without it the level
// is fixed at 80 nits.
constexpr UINT32 kColourOn = 0x2;

// The real platform, with what Wine cannot give replaced on demand, and a log
// of the calls the query made through it.
class DisplayDouble : public TestPlatform {
public:
    // The monitor: the real one unless a name is given.
    std::optional<std::wstring> monitorName;
    // Only compared, never looked up: when monitorName is set, GetMonitorInfoW answers by itself
    // and does not hand this handle to the platform.
    HMONITOR fakeMonitor = reinterpret_cast<HMONITOR>(static_cast<UINT_PTR>(0x4D0));
    bool monitorInfoFails = false;
    // Optional so that a scripted ERROR_SUCCESS, which is 0, differs from not scripting the last
    // error at all.
    std::optional<DWORD> lastError;

    // The display configuration: the real one unless paths are given.
    LONG sizesResult = ERROR_SUCCESS;
    // Setting this switches both configuration calls to the script, so their counts and entries
    // agree unless a test makes them differ.
    std::optional<std::vector<DISPLAYCONFIG_PATH_INFO>> paths;
    std::optional<UINT32> reportedPaths; // by the size query; else as many as there are paths
    // Used only together with paths. The scripted configuration query never fills the mode
    // entries, so the code under test must manage without their content.
    UINT32 reportedModes = 2;
    LONG queryResult = ERROR_SUCCESS;
    std::optional<UINT32> pathsLeft;        // by the configuration query; else as many as it wrote
    std::map<UINT32, SourceAnswer> sources; // by source id; unlisted sources are asked of the platform
    std::map<UINT32, TargetAnswer> targets; // by target id
    std::optional<TargetAnswer> anyTarget;  // for unlisted targets; else they are asked of the platform
    HeapLog* heap = nullptr;                // watched from the end of the size query on

    // What the query did.
    std::vector<std::string> calls;
    // One line per device request with type, size, adapter, id and whether the body was zero;
    // calls has the order of all calls, this has the requests' content.
    std::vector<std::string> requests;
    HWND monitorWindow = nullptr;
    DWORD monitorFlags = 0;
    HMONITOR monitorAsked = nullptr;
    DWORD monitorRecordSize = 0;
    bool monitorRecordZeroed = false;
    UINT32 sizesFlags = 0;
    // The arguments of the last QueryDisplayConfig call, copied before the answer changes them.
    // The arrays belong to the query and are freed when it returns, so tests compare the pointers
    // but must not read through them.
    struct {
        UINT32 flags = 0;
        UINT32 pathCount = 0;
        const void* pathArray = nullptr;
        UINT32 modeCount = 0;
        const void* modeArray = nullptr;
        bool topologyNull = false;
        bool listsZeroed = false;
    } query;

    HMONITOR MonitorFromWindow(HWND window, DWORD flags) override
    {
        calls.push_back("MonitorFromWindow");
        monitorWindow = window;
        monitorFlags = flags;
        return monitorName ? fakeMonitor : TestPlatform::MonitorFromWindow(window, flags);
    }

    BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) override
    {
        calls.push_back("GetMonitorInfoW");
        monitorAsked = monitor;
        monitorRecordSize = info->cbSize;
        // Refused before the cast below, because a smaller record has no device-name field and
        // touching it would run past its end.
        if (info->cbSize != sizeof(MONITORINFOEXW)) {
            return FALSE;
        }
        auto* record = reinterpret_cast<MONITORINFOEXW*>(info);
        // Looked at before anything is filled in, and without the leading cbSize: of 104 bytes the
        // last 100 must be zero.
        monitorRecordZeroed =
            AllZero(reinterpret_cast<const char*>(record) + sizeof(DWORD), sizeof(MONITORINFOEXW) - sizeof(DWORD));
        if (monitorInfoFails) {
            return FALSE;
        }
        if (!monitorName) {
            return TestPlatform::GetMonitorInfoW(monitor, info);
        }
        WriteName(record->szDevice, *monitorName);
        return TRUE;
    }

    DWORD GetLastError() override
    {
        calls.push_back("GetLastError");
        return lastError ? *lastError : TestPlatform::GetLastError();
    }

    LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* pathCount, UINT32* modeCount) override
    {
        calls.push_back("GetDisplayConfigBufferSizes");
        sizesFlags = flags;
        LONG result = sizesResult;
        if (result == ERROR_SUCCESS && paths) {
            *pathCount = reportedPaths.value_or(static_cast<UINT32>(paths->size()));
            *modeCount = reportedModes;
        } else if (result == ERROR_SUCCESS) {
            result = TestPlatform::GetDisplayConfigBufferSizes(flags, pathCount, modeCount);
        }
        // The last step of the call, so the strings and log entries made above stay out of the
        // heap log. From here on, this double's own allocations on the thread are noted too.
        if (heap) {
            heap->Start();
        }
        return result;
    }

    // Records the arguments first, then answers by failure, by the platform or from paths. A
    // scripted failure returns before the arrays and counts are touched.
    LONG QueryDisplayConfig(UINT32 flags, UINT32* pathCount, DISPLAYCONFIG_PATH_INFO* pathArray, UINT32* modeCount,
                            DISPLAYCONFIG_MODE_INFO* modeArray, DISPLAYCONFIG_TOPOLOGY_ID* topology) override
    {
        calls.push_back("QueryDisplayConfig");
        query.flags = flags;
        query.pathCount = *pathCount;
        query.pathArray = pathArray;
        query.modeCount = *modeCount;
        query.modeArray = modeArray;
        query.topologyNull = topology == nullptr;
        // Must run before the copy below. A null array passes as zeroed; its nullness is checked
        // separately through the stored pointers.
        query.listsZeroed = (!pathArray || AllZero(pathArray, *pathCount * sizeof(*pathArray))) &&
                            (!modeArray || AllZero(modeArray, *modeCount * sizeof(*modeArray)));
        if (queryResult != ERROR_SUCCESS) {
            return queryResult;
        }
        if (!paths) {
            return TestPlatform::QueryDisplayConfig(flags, pathCount, pathArray, modeCount, modeArray, topology);
        }
        // Never writes more than the caller has room for: three paths with a count of 2 write two,
        // and a null array gets none.
        const std::size_t written = pathArray ? std::min<std::size_t>(*pathCount, paths->size()) : 0;
        // The count stored after this copy may contradict it in either direction, which is how
        // tests reach a list that shrank or grew.
        std::copy_n(paths->begin(), written, pathArray);
        *pathCount = pathsLeft.value_or(static_cast<UINT32>(written));
        return ERROR_SUCCESS;
    }

    LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* request) override
    {
        // Noted before the switch, since answering overwrites the zeroed body that the note
        // reports on.
        NoteRequest(*request);
        switch (request->type) {
        case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME:
            calls.push_back("SourceName(" + std::to_string(request->id) + ")");
            return AnswerSourceName(request);
        case DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO:
            calls.push_back("AdvancedColour(" + std::to_string(request->id) + ")");
            return AnswerAdvancedColour(request);
        case DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL:
            calls.push_back("WhiteLevel(" + std::to_string(request->id) + ")");
            return AnswerWhiteLevel(request);
        default:
            calls.push_back("DeviceInfo(type " + std::to_string(static_cast<int>(request->type)) + ")");
            return TestPlatform::DisplayConfigGetDeviceInfo(request);
        }
    }

private:
    void NoteRequest(const DISPLAYCONFIG_DEVICE_INFO_HEADER& header)
    {
        const auto* body = reinterpret_cast<const char*>(&header) + sizeof(header);
        // Sizes are unsigned: without the first test, a size below the 20-byte header would wrap
        // to a huge length and AllZero would read far beyond the record.
        const bool zeroed = header.size < sizeof(header) || AllZero(body, header.size - sizeof(header));
        char text[128];
        std::snprintf(text, sizeof(text), "type %d size %u adapter %lx:%lx id %u%s", static_cast<int>(header.type),
                      static_cast<unsigned>(header.size), static_cast<unsigned long>(header.adapterId.LowPart),
                      static_cast<unsigned long>(header.adapterId.HighPart), static_cast<unsigned>(header.id),
                      zeroed ? " zeroed" : " not zeroed");
        requests.push_back(text);
    }

    const TargetAnswer* TargetFor(UINT32 id) const
    {
        auto found = targets.find(id);
        // An entry for this id comes first, then the answer for any target, then null, which tells
        // the caller to ask the platform.
        return found != targets.end() ? &found->second : anyTarget ? &*anyTarget : nullptr;
    }

    LONG AnswerSourceName(DISPLAYCONFIG_DEVICE_INFO_HEADER* request)
    {
        auto found = sources.find(request->id);
        if (found == sources.end()) {
            return TestPlatform::DisplayConfigGetDeviceInfo(request);
        }
        // A wrong size fails as an invalid parameter before the cast, so the name is never written
        // into a record too small for it.
        if (request->size != sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME)) {
            return ERROR_INVALID_PARAMETER;
        }
        WriteName(reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*>(request)->viewGdiDeviceName, found->second.name);
        return found->second.result;
    }

    LONG AnswerAdvancedColour(DISPLAYCONFIG_DEVICE_INFO_HEADER* request)
    {
        const TargetAnswer* answer = TargetFor(request->id);
        if (!answer) {
            return TestPlatform::DisplayConfigGetDeviceInfo(request);
        }
        if (request->size != sizeof(DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO)) {
            return ERROR_INVALID_PARAMETER;
        }
        if (answer->colourResult == ERROR_SUCCESS) {
            // value overlays the bit fields of the record, so one store sets every flag, the
            // unused ones included.
            reinterpret_cast<DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO*>(request)->value = answer->colourWord;
        }
        return answer->colourResult;
    }

    LONG AnswerWhiteLevel(DISPLAYCONFIG_DEVICE_INFO_HEADER* request)
    {
        const TargetAnswer* answer = TargetFor(request->id);
        if (!answer) {
            return TestPlatform::DisplayConfigGetDeviceInfo(request);
        }
        if (request->size != sizeof(DISPLAYCONFIG_SDR_WHITE_LEVEL)) {
            return ERROR_INVALID_PARAMETER;
        }
        // A failed request still leaves a level behind: the query must not use it.
        reinterpret_cast<DISPLAYCONFIG_SDR_WHITE_LEVEL*>(request)->SDRWhiteLevel = answer->whiteLevel;
        return answer->whiteResult;
    }
};

struct Outcome {
    HRESULT hr;
    float nits;
};

// Calls the query with a level preset to kUntouched. An exception would lose that local, so the
// allocation tests call the query through RaisesBadAlloc instead.
Outcome Query(Platform& platform, HWND window)
{
    float nits = kUntouched;
    const HRESULT hr = QuerySdrWhiteLevel(platform, window, &nits);
    return {hr, nits};
}

void ExpectUntouched(float nits) { EXPECT_EQ(Bits(nits), Bits(kUntouched)); }

std::vector<std::string> Then(std::vector<std::string> calls, std::initializer_list<std::string> more)
{
    calls.insert(calls.end(), more);
    return calls;
}

// The calls up to a configuration that was read. Constants further down are built from this one
// when the program starts, in order of definition, so it must stay above them.
const std::vector<std::string> kUpToTheConfiguration{"MonitorFromWindow", "GetMonitorInfoW",
                                                     "GetDisplayConfigBufferSizes", "QueryDisplayConfig"};

// ---------------------------------------------------------------------------
// The real display: Wine's monitor, display configuration and source names.

// The logged requests of one kind ("AdvancedColour", ...): on the real display
// the test does not know the ids they carry.
std::vector<std::string> CallsNamed(const DisplayDouble& platform, const std::string& name)
{
    std::vector<std::string> found;
    for (const std::string& call : platform.calls) {
        // rfind with position 0 tests for a prefix only. The added parenthesis keeps a name from
        // matching a longer name that begins with it.
        if (call.rfind(name + "(", 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

TEST(RealDisplay, WinesAnswerToTheAdvancedColourRequestIsReturnedConverted)
{
    TestWindow window;
    DisplayDouble platform; // forwards every call

    const Outcome result = Query(platform, window.hwnd());

    // Wine answers the advanced-colour request with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(result.hr, static_cast<HRESULT>(0x80070057));
    ExpectUntouched(result.nits);
    // The real monitor's name was found among the real sources.
    ASSERT_FALSE(platform.calls.empty());
    // Ending on this request means that a path had matched and that the failure stopped the query
    // there.
    EXPECT_EQ(platform.calls.back().rfind("AdvancedColour(", 0), 0u) << platform.calls.back();
    EXPECT_TRUE(CallsNamed(platform, "WhiteLevel").empty());
}

struct ColourOffCase {
    const char* name;
    UINT32 colourWord;
};

class RealDisplayWithAdvancedColourOff : public testing::TestWithParam<ColourOffCase> {};

TEST_P(RealDisplayWithAdvancedColourOff, GivesExactly80NitsWithoutAWhiteLevelRequest)
{
    TestWindow window;
    DisplayDouble platform;
    // The white level of 2500 would give 200 nits if it were used, so a result of 80 shows that it
    // was not.
    platform.anyTarget = TargetAnswer{.colourWord = GetParam().colourWord, .whiteLevel = 2500};

    const Outcome result = Query(platform, window.hwnd());

    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(Bits(result.nits), 0x42A00000u);
    EXPECT_EQ(CallsNamed(platform, "AdvancedColour").size(), 1u);
    EXPECT_TRUE(CallsNamed(platform, "WhiteLevel").empty());
}

// 0xFFFFFFFD has every bit but bit 1, which catches a query that takes any nonzero word as
// enabled.
INSTANTIATE_TEST_SUITE_P(Query, RealDisplayWithAdvancedColourOff,
                         testing::Values(ColourOffCase{"NothingSet", 0}, ColourOffCase{"OnlySupported", 0x1},
                                         ColourOffCase{"EveryBitButEnabled", 0xFFFFFFFDu}),
                         [](const auto& info) { return std::string(info.param.name); });

// nitsBits is the exact float expected. The level counts thousandths of 80 nits, so nits = level *
// 0.08: 2500 gives 200.
struct WhiteLevelCase {
    const char* name;
    UINT32 colourWord;
    ULONG whiteLevel;
    std::uint32_t nitsBits;
};

class RealDisplayWithAdvancedColourOn : public testing::TestWithParam<WhiteLevelCase> {};

TEST_P(RealDisplayWithAdvancedColourOn, GivesTheReportedLevelInNits)
{
    TestWindow window;
    DisplayDouble platform;
    platform.anyTarget = TargetAnswer{.colourWord = GetParam().colourWord, .whiteLevel = GetParam().whiteLevel};

    const Outcome result = Query(platform, window.hwnd());

    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(Bits(result.nits), GetParam().nitsBits) << result.nits;
    // Both requests went to the matching path's target, the white level last.
    const auto colour = CallsNamed(platform, "AdvancedColour");
    const auto white = CallsNamed(platform, "WhiteLevel");
    ASSERT_EQ(colour.size(), 1u);
    ASSERT_EQ(white.size(), 1u);
    // The texts from the parenthesis on, such as (5), must agree: both requests named one target
    // id.
    EXPECT_EQ(white[0].substr(white[0].find('(')), colour[0].substr(colour[0].find('(')));
    EXPECT_EQ(platform.calls.back(), white[0]);
}

// 0x3DA3D70A is 0.08 as a float, with significand 10737418. Times 5 and divided by 4 this is
// 13421772.5, a tie that rounds to the even 13421772, giving 0x3ECCCCCC.
INSTANTIATE_TEST_SUITE_P(Query, RealDisplayWithAdvancedColourOn,
                         testing::Values(WhiteLevelCase{"ThousandIs80Nits", kColourOn, 1000, 0x42A00000u}, // 80.0
                                         WhiteLevelCase{"TwoThousandFiveHundredIs200Nits", kColourOn, 2500,
                                                        0x43480000u}, // 200.0
                                         WhiteLevelCase{"OneIsTheFactorItself", kColourOn, 1, 0x3DA3D70Au},
                                         // In double precision the product would round up to 0x3ECCCCCD.
                                         WhiteLevelCase{"FiveIsASinglePrecisionProduct", kColourOn, 5, 0x3ECCCCCCu},
                                         WhiteLevelCase{"EveryColourBitSet", 0xFFFFFFFFu, 1000, 0x42A00000u},
                                         // Taken as unsigned: 2^32 - 1 rounds to 2^32 and scales the factor exactly.
                                         WhiteLevelCase{"LargestLevelIsUnsigned", kColourOn, 0xFFFFFFFFu, 0x4DA3D70Au}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Faked display configurations.

const HWND kWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x1230));

// Monitor \\.\DISPLAY2, whose path (source 2 -> target 5) comes second, after
// the path of another monitor; advanced colour is on for both targets.
void ArrangeTwoMonitors(DisplayDouble& platform)
{
    // The levels differ, 3000 for target 4 and 2500 for target 5, so the result tells which was
    // read: 240 or 200 nits. Tests call this first and then change single entries.
    platform.monitorName = L"\\\\.\\DISPLAY2";
    platform.paths = {PathOf(1, 4), PathOf(2, 5)};
    platform.sources = {{1, {.name = L"\\\\.\\DISPLAY1"}}, {2, {.name = L"\\\\.\\DISPLAY2"}}};
    platform.targets = {{4, {.colourWord = kColourOn, .whiteLevel = 3000}},
                        {5, {.colourWord = kColourOn, .whiteLevel = 2500}}};
}

const std::vector<std::string> kTwoMonitorsCalls =
    Then(kUpToTheConfiguration, {"SourceName(1)", "SourceName(2)", "AdvancedColour(5)", "WhiteLevel(5)"});

TEST(FakedDisplay, AsksEachCallWithZeroedRecordsFilledFromTheRightPath)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);

    const Outcome result = Query(platform, kWindow);

    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(Bits(result.nits), 0x43480000u); // 200.0
    EXPECT_EQ(platform.calls, kTwoMonitorsCalls);

    EXPECT_EQ(platform.monitorWindow, kWindow);
    EXPECT_EQ(platform.monitorFlags, static_cast<DWORD>(MONITOR_DEFAULTTONEAREST));
    EXPECT_EQ(platform.monitorAsked, platform.fakeMonitor);
    // 40 bytes of MONITORINFO plus 32 UTF-16 units for the device name.
    EXPECT_EQ(platform.monitorRecordSize, 104u);
    EXPECT_TRUE(platform.monitorRecordZeroed);

    EXPECT_EQ(platform.sizesFlags, static_cast<UINT32>(QDC_ONLY_ACTIVE_PATHS));
    // Both calls need the same flags, because the sizes hold only for the set of paths they were
    // asked about.
    EXPECT_EQ(platform.query.flags, static_cast<UINT32>(QDC_ONLY_ACTIVE_PATHS));
    EXPECT_EQ(platform.query.pathCount, 2u);
    EXPECT_NE(platform.query.pathArray, nullptr);
    EXPECT_EQ(platform.query.modeCount, 2u);
    EXPECT_NE(platform.query.modeArray, nullptr);
    // The platform accepts a topology pointer only with QDC_DATABASE_CURRENT, so it must be null
    // here.
    EXPECT_TRUE(platform.query.topologyNull);
    EXPECT_TRUE(platform.query.listsZeroed);

    // Type 1 goes to the source half of a path, 9 and 11 to the target half. The sizes are the
    // 20-byte header plus 64, 12 and 4 bytes.
    const std::vector<std::string> expected{
        "type 1 size 84 adapter 5001:51 id 1 zeroed", "type 1 size 84 adapter 5002:51 id 2 zeroed",
        "type 9 size 32 adapter 7005:71 id 5 zeroed", "type 11 size 24 adapter 7005:71 id 5 zeroed"};
    EXPECT_EQ(platform.requests, expected);
}

TEST(FakedDisplay, TheMonitorHandleIsPassedOnUntested)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);
    // monitorName is still set, so the double returns this null and answers for it; the query must
    // neither stop at it nor replace it.
    platform.fakeMonitor = nullptr;

    const Outcome result = Query(platform, kWindow);

    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(platform.monitorAsked, nullptr);
    EXPECT_EQ(platform.calls, kTwoMonitorsCalls);
}

struct NameCase {
    const char* name;
    std::wstring monitor;
    std::wstring source;
    bool equal;
};

class DeviceNames : public testing::TestWithParam<NameCase> {};

TEST_P(DeviceNames, MatchWithOnlyLatinCapitalsFolded)
{
    DisplayDouble platform;
    platform.monitorName = GetParam().monitor;
    platform.paths = {PathOf(1, 5)};
    platform.sources = {{1, {.name = GetParam().source}}};
    platform.targets = {{5, {.colourWord = 0}}};

    const Outcome result = Query(platform, kWindow);

    if (GetParam().equal) {
        EXPECT_EQ(result.hr, S_OK);
        EXPECT_EQ(Bits(result.nits), 0x42A00000u);
    } else {
        EXPECT_EQ(result.hr, kNotFound);
        ExpectUntouched(result.nits);
    }
}

using namespace std::string_literals;

// 32 units, no room for a NUL.
const std::wstring kFullField = L"\\\\.\\DISPLAY_ABCDEFGHIJKLMNOPQRST";
// The array has 32 units and the literal's own NUL, 33 in all; a shorter name would be
// NUL-terminated in the field and no longer test an unterminated one.
static_assert(sizeof(L"\\\\.\\DISPLAY_ABCDEFGHIJKLMNOPQRST") / sizeof(wchar_t) == 33);

// Folding is to cover A to Z only. @ (0x40) and [ (0x5B) lie just outside that range, and adding
// 0x20 to them blindly would give a backtick and a brace. The Kelvin sign has k as its Unicode
// lower case, so full case mapping would match it. Names with an inner NUL need the s suffix, or
// the string would end there.
INSTANTIATE_TEST_SUITE_P(
    Query, DeviceNames,
    testing::Values(NameCase{"Identical", L"\\\\.\\DISPLAY1", L"\\\\.\\DISPLAY1", true},
                    NameCase{"SourceInLowerCase", L"\\\\.\\DISPLAY1", L"\\\\.\\display1", true},
                    NameCase{"MonitorInLowerCase", L"\\\\.\\display1", L"\\\\.\\DISPLAY1", true},
                    NameCase{"MixedCase", L"\\\\.\\DiSpLaY1", L"\\\\.\\dIsPlAy1", true},
                    NameCase{"LastCapitalFolds", L"\\\\.\\DISPLAYZ", L"\\\\.\\displayz", true},
                    NameCase{"SameUnitBeyondAscii", L"\\\\.\\DISPLAY\u00C9", L"\\\\.\\DISPLAY\u00C9", true},
                    NameCase{"AccentedCapitalIsNotFolded", L"\\\\.\\DISPLAY\u00C9", L"\\\\.\\DISPLAY\u00E9", false},
                    NameCase{"AccentedSmallIsNotFolded", L"\\\\.\\DISPLAY\u00E9", L"\\\\.\\DISPLAY\u00C9", false},
                    NameCase{"FullWidthCapitalIsNotFolded", L"\\\\.\\DISPLAY\uFF21", L"\\\\.\\DISPLAY\uFF41", false},
                    NameCase{"KelvinSignIsNotK", L"\\\\.\\DISPLAY\u212A", L"\\\\.\\DISPLAYk", false},
                    NameCase{"AtSignIsNotBacktick", L"\\\\.\\DISPLAY@", L"\\\\.\\DISPLAY`", false},
                    NameCase{"BracketIsNotBrace", L"\\\\.\\DISPLAY[", L"\\\\.\\DISPLAY{", false},
                    NameCase{"LatinExtendedCapitalIsNotFolded", L"\\\\.\\DISPLAY\u0178", L"\\\\.\\DISPLAY\u00FF",
                             false},
                    NameCase{"SourceLonger", L"\\\\.\\DISPLAY1", L"\\\\.\\DISPLAY10", false},
                    NameCase{"SourceShorter", L"\\\\.\\DISPLAY10", L"\\\\.\\DISPLAY1", false},
                    NameCase{"BothEmpty", L"", L"", true},
                    NameCase{"UnitsAfterTheNulDoNotCount", L"\\\\.\\DISPLAY1\0XYZ"s, L"\\\\.\\DISPLAY1\0abc"s, true},
                    NameCase{"BothFillTheirField", kFullField, L"\\\\.\\display_abcdefghijklmnopqrst", true},
                    NameCase{"FullFieldAgainstItsPrefix", kFullField, kFullField.substr(0, 31), false},
                    NameCase{"PrefixAgainstAFullField", kFullField.substr(0, 31), kFullField, false},
                    NameCase{"FullFieldsDifferingInTheLastUnit", kFullField, kFullField.substr(0, 31) + L"U", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathSearch, APathWhoseSourceNameFailsIsSkippedAndALaterOneMatches)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);
    // The failing request carries the monitor's name all the same.
    platform.sources[1] = {L"\\\\.\\DISPLAY2", ERROR_INVALID_PARAMETER};

    const Outcome result = Query(platform, kWindow);

    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(Bits(result.nits), 0x43480000u); // target 5's 200.0, not target 4's 240.0
    EXPECT_EQ(platform.calls, kTwoMonitorsCalls);
}

TEST(PathSearch, AFailedSourceNameLeavesNoTraceWhenNothingMatches)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);
    // The matching source itself fails here. The expected result is kNotFound, not 0x8007001F, so
    // a skipped path's error is not reported later.
    platform.sources[2].result = ERROR_GEN_FAILURE;

    const Outcome result = Query(platform, kWindow);

    EXPECT_EQ(result.hr, kNotFound);
    ExpectUntouched(result.nits);
    EXPECT_EQ(platform.calls, Then(kUpToTheConfiguration, {"SourceName(1)", "SourceName(2)"}));
}

struct CloneCase {
    const char* name;
    TargetAnswer first;
    HRESULT hr;
    std::optional<std::uint32_t> nitsBits; // none: untouched
    std::vector<std::string> lastCalls;
};

class ClonedSource : public testing::TestWithParam<CloneCase> {};

TEST_P(ClonedSource, TheFirstPathDecidesWhateverItGives)
{
    DisplayDouble platform;
    platform.monitorName = L"\\\\.\\DISPLAY2";
    // One source drives two targets, as with a duplicated desktop, so both paths carry the
    // monitor's name.
    platform.paths = {PathOf(2, 4), PathOf(2, 5)};
    platform.sources = {{2, {.name = L"\\\\.\\DISPLAY2"}}};
    // Target 5 would succeed with 200 nits, so a query that went on after a failure of target 4
    // would be noticed.
    platform.targets = {{4, GetParam().first}, {5, {.colourWord = kColourOn, .whiteLevel = 2500}}};

    const Outcome result = Query(platform, kWindow);

    EXPECT_EQ(result.hr, GetParam().hr);
    if (GetParam().nitsBits) {
        EXPECT_EQ(Bits(result.nits), *GetParam().nitsBits);
    } else {
        ExpectUntouched(result.nits);
    }
    std::vector<std::string> expected = Then(kUpToTheConfiguration, {"SourceName(2)"});
    expected.insert(expected.end(), GetParam().lastCalls.begin(), GetParam().lastCalls.end());
    EXPECT_EQ(platform.calls, expected);
}

// The failing white-level case also leaves 1000 in its record, which would read as 80 nits, yet
// the output must stay untouched.
INSTANTIATE_TEST_SUITE_P(
    PathSearch, ClonedSource,
    testing::Values(CloneCase{"AdvancedColourFails",
                              {.colourResult = ERROR_GEN_FAILURE},
                              static_cast<HRESULT>(0x8007001F),
                              std::nullopt,
                              {"AdvancedColour(4)"}},
                    CloneCase{"AdvancedColourOff", {.colourWord = 0}, S_OK, 0x42A00000u, {"AdvancedColour(4)"}},
                    CloneCase{"WhiteLevelFails",
                              {.colourWord = kColourOn, .whiteResult = ERROR_GEN_FAILURE, .whiteLevel = 1000},
                              E_UNEXPECTED,
                              std::nullopt,
                              {"AdvancedColour(4)", "WhiteLevel(4)"}},
                    CloneCase{"OwnLevel",
                              {.colourWord = kColourOn, .whiteLevel = 1000},
                              S_OK,
                              0x42A00000u,
                              {"AdvancedColour(4)", "WhiteLevel(4)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathSearch, IsBoundedByTheCountTheConfigurationQueryLeft)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);
    // The match is at index 1, so a limit of 1 hides it although the entry is present in the
    // array.
    platform.pathsLeft = 1; // both entries written, one reported

    const Outcome result = Query(platform, kWindow);

    EXPECT_EQ(result.hr, kNotFound);
    ExpectUntouched(result.nits);
    EXPECT_EQ(platform.query.pathCount, 2u);
    EXPECT_EQ(platform.calls, Then(kUpToTheConfiguration, {"SourceName(1)"}));
}

TEST(PathSearch, NeverReadsPastTheEntriesAllocatedWhenTheCountLeftGrew)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);
    platform.paths = {PathOf(1, 4), PathOf(3, 6), PathOf(2, 5)};
    platform.sources[3] = {.name = L"\\\\.\\DISPLAY3"};
    platform.reportedPaths = 2; // room for two: the matching third is not written
    platform.pathsLeft = 5;     // yet more are claimed

    const Outcome result = Query(platform, kWindow);

    // The bound has to be the smaller of the two counts, min(5, 2) = 2; using 5 would read beyond
    // the array.
    EXPECT_EQ(result.hr, kNotFound);
    ExpectUntouched(result.nits);
    EXPECT_EQ(platform.calls, Then(kUpToTheConfiguration, {"SourceName(1)", "SourceName(3)"}));
}

struct EmptyListCase {
    const char* name;
    UINT32 paths;
    UINT32 modes;
    LONG queryResult;
    HRESULT hr;
};

class EmptyLists : public testing::TestWithParam<EmptyListCase> {};

TEST_P(EmptyLists, AreHandedOverAsNullArrays)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);
    // A reported count of 0 is still a given value, so value_or does not fall back to the two
    // arranged paths.
    platform.reportedPaths = GetParam().paths;
    platform.reportedModes = GetParam().modes;
    platform.queryResult = GetParam().queryResult;

    const Outcome result = Query(platform, kWindow);

    EXPECT_EQ(result.hr, GetParam().hr);
    if (result.hr != S_OK) {
        ExpectUntouched(result.nits);
    }
    EXPECT_EQ(platform.query.pathCount, GetParam().paths);
    EXPECT_EQ(platform.query.pathArray == nullptr, GetParam().paths == 0);
    EXPECT_EQ(platform.query.modeCount, GetParam().modes);
    EXPECT_EQ(platform.query.modeArray == nullptr, GetParam().modes == 0);
    // Without paths there is no source to ask, so the log ends at the configuration query whether
    // it succeeded or failed.
    if (GetParam().paths == 0) {
        EXPECT_EQ(platform.calls, kUpToTheConfiguration);
    }
}

// The configuration query still runs with no paths, so its error wins over not found: 122 gives
// 0x8007007A. No modes are no obstacle, as the answer comes from the paths.
INSTANTIATE_TEST_SUITE_P(Query, EmptyLists,
                         testing::Values(EmptyListCase{"NoPathsNoModes", 0, 0, ERROR_SUCCESS, kNotFound},
                                         EmptyListCase{"NoPathsNoModesQueryFails", 0, 0, ERROR_INSUFFICIENT_BUFFER,
                                                       static_cast<HRESULT>(0x8007007A)},
                                         EmptyListCase{"NoPaths", 0, 3, ERROR_SUCCESS, kNotFound},
                                         EmptyListCase{"NoModes", 2, 0, ERROR_SUCCESS, S_OK}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::function<void(DisplayDouble&)> arrange;
    HRESULT hr;
    std::vector<std::string> calls;
};

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, ReturnsItsResultAndLeavesTheOutputUntouched)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);
    GetParam().arrange(platform);

    const Outcome result = Query(platform, kWindow);

    EXPECT_EQ(result.hr, GetParam().hr);
    // A failing HRESULT has the top bit set and is negative as a signed number; this guards
    // against a case that expects a success by mistake.
    EXPECT_LT(result.hr, 0);
    ExpectUntouched(result.nits);
    EXPECT_EQ(platform.calls, GetParam().calls);
}

const std::vector<std::string> kMonitorFails{"MonitorFromWindow", "GetMonitorInfoW", "GetLastError"};
const std::vector<std::string> kSizesFail{"MonitorFromWindow", "GetMonitorInfoW", "GetDisplayConfigBufferSizes"};
const std::vector<std::string> kColourOfTarget5 =
    Then(kUpToTheConfiguration, {"SourceName(1)", "SourceName(2)", "AdvancedColour(5)"});

// Win32 codes are expected as 0x80070000 plus the code, for instance 31 as 0x8007001F. The white
// level is the exception: a failed request and a level of 0 both give E_UNEXPECTED.
INSTANTIATE_TEST_SUITE_P(
    Query, Failure,
    testing::Values(FailureCase{"MonitorInfoWithLastError",
                                [](DisplayDouble& p) {
                                    p.monitorInfoFails = true;
                                    p.lastError = ERROR_INVALID_MONITOR_HANDLE;
                                },
                                static_cast<HRESULT>(0x800705B5), kMonitorFails},
                    FailureCase{"MonitorInfoWithoutLastError",
                                [](DisplayDouble& p) {
                                    // Converting a last error of 0 would give S_OK for a call that
                                    // failed, so E_FAIL is expected instead.
                                    p.monitorInfoFails = true;
                                    p.lastError = ERROR_SUCCESS;
                                },
                                E_FAIL, kMonitorFails},
                    FailureCase{"MonitorInfoOutOfMemory",
                                [](DisplayDouble& p) {
                                    p.monitorInfoFails = true;
                                    p.lastError = ERROR_OUTOFMEMORY;
                                },
                                static_cast<HRESULT>(0x8007000E), kMonitorFails},
                    // The code returned, not the thread's last error.
                    FailureCase{"BufferSizes",
                                [](DisplayDouble& p) {
                                    p.sizesResult = ERROR_INVALID_PARAMETER;
                                    p.lastError = ERROR_ACCESS_DENIED;
                                },
                                static_cast<HRESULT>(0x80070057), kSizesFail},
                    FailureCase{"BufferSizesOutOfMemory", [](DisplayDouble& p) { p.sizesResult = ERROR_OUTOFMEMORY; },
                                static_cast<HRESULT>(0x8007000E), kSizesFail},
                    // No second attempt at a configuration that grew.
                    FailureCase{"ConfigurationInsufficientBuffer",
                                [](DisplayDouble& p) { p.queryResult = ERROR_INSUFFICIENT_BUFFER; },
                                static_cast<HRESULT>(0x8007007A), kUpToTheConfiguration},
                    FailureCase{"ConfigurationOutOfMemory", [](DisplayDouble& p) { p.queryResult = ERROR_OUTOFMEMORY; },
                                static_cast<HRESULT>(0x8007000E), kUpToTheConfiguration},
                    FailureCase{"NoPathOfTheMonitor", [](DisplayDouble& p) { p.monitorName = L"\\\\.\\DISPLAY9"; },
                                kNotFound, Then(kUpToTheConfiguration, {"SourceName(1)", "SourceName(2)"})},
                    FailureCase{"AdvancedColour",
                                [](DisplayDouble& p) { p.targets[5].colourResult = ERROR_GEN_FAILURE; },
                                static_cast<HRESULT>(0x8007001F), kColourOfTarget5},
                    FailureCase{"AdvancedColourOutOfMemory",
                                [](DisplayDouble& p) { p.targets[5].colourResult = ERROR_OUTOFMEMORY; },
                                static_cast<HRESULT>(0x8007000E), kColourOfTarget5},
                    // The white-level request's own code is not passed on.
                    FailureCase{"WhiteLevelRequest",
                                [](DisplayDouble& p) { p.targets[5].whiteResult = ERROR_OUTOFMEMORY; }, E_UNEXPECTED,
                                kTwoMonitorsCalls},
                    FailureCase{"WhiteLevelRequestInvalidParameter",
                                [](DisplayDouble& p) { p.targets[5].whiteResult = ERROR_INVALID_PARAMETER; },
                                E_UNEXPECTED, kTwoMonitorsCalls},
                    FailureCase{"WhiteLevelZero", [](DisplayDouble& p) { p.targets[5].whiteLevel = 0; }, E_UNEXPECTED,
                                kTwoMonitorsCalls}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The lists' storage.

constexpr std::size_t kPathSize = sizeof(DISPLAYCONFIG_PATH_INFO);
constexpr std::size_t kModeSize = sizeof(DISPLAYCONFIG_MODE_INFO);
// The storage tests compare requested bytes with count times entry size, so a change in either
// layout has to fail here first.
static_assert(kPathSize == 72 && kModeSize == 64);

// Takes the level by reference so the caller can still check it after the exception. Another kind
// of exception passes through and fails the test.
bool RaisesBadAlloc(DisplayDouble& platform, float& nits)
{
    try {
        static_cast<void>(QuerySdrWhiteLevel(platform, kWindow, &nits)); // only the raise matters here
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

std::string Describe(const std::vector<HeapLog::Event>& events)
{
    std::string text;
    for (const auto& event : events) {
        text += event.kind == HeapLog::Kind::Allocated ? "allocated "
                : event.kind == HeapLog::Kind::Refused ? "refused "
                                                       : "freed ";
        text += std::to_string(event.size) + "; ";
    }
    return text;
}

// The query with the display reporting `paths` and `modes` entries, one of
// them too many to allocate: it must raise, leave the output and make no
// call after the sizes. Returns what the heap saw.
std::vector<HeapLog::Event> HeapOfEnormousList(UINT32 paths, UINT32 modes)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);
    // 0 keeps the arranged value, here the two paths; it does not ask for an empty list.
    if (paths) {
        platform.reportedPaths = paths;
    }
    if (modes) {
        platform.reportedModes = modes;
    }
    HeapLog heap;
    platform.heap = &heap;
    float nits = kUntouched;

    const bool raised = RaisesBadAlloc(platform, nits);
    // Stopped before the checks below, whose own strings and copies would otherwise enter the log.
    heap.Stop();

    EXPECT_TRUE(raised);
    ExpectUntouched(nits);
    // kSizesFail serves as the list of calls here although the size query succeeds: the raise
    // comes right after it.
    EXPECT_EQ(platform.calls, kSizesFail);
    return heap.Events();
}

TEST(ListStorage, AnEnormousPathListRaisesAnAllocationFailure)
{
    // The path list comes first, so its refusal is the only event: 4294967295 * 72 = 309237645240
    // bytes, far above the 2^30 limit. A product in 32 bits would wrap and show a smaller size.
    const auto events = HeapOfEnormousList(0xFFFFFFFFu, 0);
    ASSERT_EQ(events.size(), 1u) << Describe(events);
    EXPECT_EQ(events[0].kind, HeapLog::Kind::Refused);
    EXPECT_EQ(events[0].size, std::size_t{0xFFFFFFFFu} * kPathSize);
}

TEST(ListStorage, AnEnormousModeListRaisesAndReleasesThePathList)
{
    // Two paths take 144 bytes and succeed; the modes are then refused, and unwinding has to free
    // the path list, which the third event shows.
    const auto events = HeapOfEnormousList(0, 0xFFFFFFFFu);
    ASSERT_EQ(events.size(), 3u) << Describe(events);
    EXPECT_EQ(events[0].kind, HeapLog::Kind::Allocated);
    EXPECT_EQ(events[0].size, 2 * kPathSize);
    EXPECT_EQ(events[1].kind, HeapLog::Kind::Refused);
    EXPECT_EQ(events[1].size, std::size_t{0xFFFFFFFFu} * kModeSize);
    EXPECT_EQ(events[2].kind, HeapLog::Kind::Freed);
    EXPECT_EQ(events[2].block, events[0].block);
}

// The cases end the query at different points after both lists were allocated, so each exit tried
// has two blocks to free.
struct ReleaseCase {
    const char* name;
    std::function<void(DisplayDouble&)> arrange;
    HRESULT hr;
};

class ListRelease : public testing::TestWithParam<ReleaseCase> {};

TEST_P(ListRelease, FreesTheModeListThenThePathListOnReturn)
{
    DisplayDouble platform;
    ArrangeTwoMonitors(platform);
    GetParam().arrange(platform);
    HeapLog heap;
    platform.heap = &heap;

    const Outcome result = Query(platform, kWindow);
    // Ends the log before FreeOf, whose copy of the events allocates and frees as well.
    heap.Stop();

    EXPECT_EQ(result.hr, GetParam().hr);
    // Both blocks are gone by now; the pointers serve only as addresses to look up in the log.
    ASSERT_NE(platform.query.pathArray, nullptr);
    ASSERT_NE(platform.query.modeArray, nullptr);
    const auto modesFreed = heap.FreeOf(platform.query.modeArray);
    const auto pathsFreed = heap.FreeOf(platform.query.pathArray);
    ASSERT_TRUE(modesFreed);
    ASSERT_TRUE(pathsFreed);
    // A lower index means an earlier event. The mode list is allocated after the path list, so
    // this is the reverse order of creation.
    EXPECT_LT(*modesFreed, *pathsFreed);
}

INSTANTIATE_TEST_SUITE_P(
    ListStorage, ListRelease,
    testing::Values(
        ReleaseCase{"Success", [](DisplayDouble&) {}, S_OK},
        ReleaseCase{"ConfigurationFails", [](DisplayDouble& p) { p.queryResult = ERROR_INSUFFICIENT_BUFFER; },
                    static_cast<HRESULT>(0x8007007A)},
        ReleaseCase{"NoPathOfTheMonitor", [](DisplayDouble& p) { p.monitorName = L"\\\\.\\DISPLAY9"; }, kNotFound},
        ReleaseCase{"AdvancedColourFails", [](DisplayDouble& p) { p.targets[5].colourResult = ERROR_GEN_FAILURE; },
                    static_cast<HRESULT>(0x8007001F)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrin::test
