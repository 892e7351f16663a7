// Times the CPU side of the read-back of one 3840x2160 FP16 frame as the
// capture call does it (fresh CoTaskMemAlloc, CopyPixelRows from a source with
// padded rows, CoTaskMemFree) against the floor for the same bytes: a fresh
// buffer of the same size filled by one flat memcpy from a contiguous source.
//
// The destination is never reused: the first touch of a new 66 MB buffer
// costs page faults that a warm buffer would hide, and every call pays them.
//
// Usage: readback_bench [source row pitch in bytes, default width x 8 rounded
// up to a multiple of 4096]
#include <windows.h>
#include <objbase.h>

#include "pixel_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kRounds = 15;
constexpr double kTargetRatio = 0.95;
constexpr BYTE kPaddingByte = 0xA5;

constexpr std::size_t kRowBytes = std::size_t{kWidth} * kestrin::kBytesPerPixel;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kestrin::PixelBufferSize(kWidth, kHeight));
constexpr std::size_t kDefaultPitch = (kRowBytes + 4095) / 4096 * 4096;

struct TaskMemFree {
    void operator()(BYTE* block) const noexcept { CoTaskMemFree(block); }
};
using TaskMemBuffer = std::unique_ptr<BYTE, TaskMemFree>;

// Differs by row and by column, so a wrong stride or offset shows in the result.
constexpr BYTE PatternByte(std::size_t row, std::size_t column) noexcept
{
    return static_cast<BYTE>(row * 31 + column * 7 + 1);
}

// Every byte written once, so the whole source is resident before timing.
std::vector<BYTE> PatternSource(std::size_t pitch)
{
    std::vector<BYTE> source(pitch * kHeight, kPaddingByte);
    for (std::size_t row = 0; row < kHeight; ++row) {
        for (std::size_t column = 0; column < kRowBytes; ++column) {
            source[row * pitch + column] = PatternByte(row, column);
        }
    }
    return source;
}

// A few bytes at the corners and the middle: reading them keeps the copy
// observable and catches a wrong stride.
bool HoldsPattern(const BYTE* frame) noexcept
{
    struct Spot {
        std::size_t row, column;
    };
    constexpr Spot spots[] = {{0, 0},           {0, kRowBytes - 1},          {1, 0}, {kHeight / 2, kRowBytes / 2},
                              {kHeight - 1, 0}, {kHeight - 1, kRowBytes - 1}};
    return std::all_of(std::begin(spots), std::end(spots), [frame](const Spot& spot) {
        return frame[spot.row * kRowBytes + spot.column] == PatternByte(spot.row, spot.column);
    });
}

LONGLONG Now() noexcept
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

LONGLONG CounterFrequency() noexcept
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

struct Sample {
    double totalMs = 0;     // alloc + fill + check + free
    double allocFreeMs = 0; // the alloc and the free alone
    bool correct = false;
};

// One fresh destination, filled by `fill`, checked and freed, all timed.
template <typename Fill>
Sample TimeFreshFill(Fill fill, LONGLONG frequency)
{
    const LONGLONG start = Now();
    TaskMemBuffer destination{static_cast<BYTE*>(CoTaskMemAlloc(kFrameBytes))};
    const LONGLONG allocated = Now();
    if (!destination) {
        return {};
    }
    fill(destination.get());
    const bool correct = HoldsPattern(destination.get());
    const LONGLONG filled = Now();
    destination.reset();
    const LONGLONG end = Now();
    const double toMs = 1000.0 / static_cast<double>(frequency);
    return {static_cast<double>(end - start) * toMs, static_cast<double>((allocated - start) + (end - filled)) * toMs,
            correct};
}

struct Summary {
    double medianMs, bestMs, medianAllocFreeMs;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Summary Summarise(const std::vector<Sample>& samples)
{
    std::vector<double> totals, allocFrees;
    for (const Sample& sample : samples) {
        totals.push_back(sample.totalMs);
        allocFrees.push_back(sample.allocFreeMs);
    }
    return {Median(totals), *std::min_element(totals.begin(), totals.end()), Median(allocFrees)};
}

double GigabytesPerSecond(double ms) noexcept { return static_cast<double>(kFrameBytes) / (ms * 1e6); }

void PrintRow(const char* name, const Summary& summary)
{
    std::printf("%-3s %9.2f %7.2f %9.2f %7.2f %12.2f\n", name, summary.medianMs, GigabytesPerSecond(summary.medianMs),
                summary.bestMs, GigabytesPerSecond(summary.bestMs), summary.medianAllocFreeMs);
}

std::size_t PitchFromArguments(int argc, char** argv)
{
    if (argc < 2) {
        return kDefaultPitch;
    }
    const unsigned long long pitch = std::strtoull(argv[1], nullptr, 10);
    return pitch >= kRowBytes && pitch <= 0xFFFFFFFFull ? static_cast<std::size_t>(pitch) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t pitch = PitchFromArguments(argc, argv);
    if (pitch == 0) {
        std::fprintf(stderr, "row pitch must be a number from %zu to 4294967295\n", kRowBytes);
        return 2;
    }
    const std::vector<BYTE> padded = PatternSource(pitch);
    const std::vector<BYTE> contiguous = PatternSource(kRowBytes);
    const LONGLONG frequency = CounterFrequency();

    const auto readBack = [&padded, pitch](BYTE* destination) {
        kestrin::CopyPixelRows(destination, padded.data(), static_cast<UINT>(pitch), kWidth, kHeight);
    };
    const auto flatCopy = [&contiguous](BYTE* destination) {
        std::memcpy(destination, contiguous.data(), kFrameBytes);
    };

    // One untimed round each first: code paged in, heap and mappings settled.
    bool correct = TimeFreshFill(readBack, frequency).correct && TimeFreshFill(flatCopy, frequency).correct;

    std::vector<Sample> a, b;
    for (int round = 0; round < kRounds; ++round) {
        // Alternate which goes first, so neither always follows the other's free.
        if (round % 2 == 0) {
            a.push_back(TimeFreshFill(readBack, frequency));
            b.push_back(TimeFreshFill(flatCopy, frequency));
        } else {
            b.push_back(TimeFreshFill(flatCopy, frequency));
            a.push_back(TimeFreshFill(readBack, frequency));
        }
        correct = correct && a.back().correct && b.back().correct;
    }
    if (!correct) {
        std::fprintf(stderr, "a destination could not be allocated or holds the wrong bytes\n");
        return 1;
    }

    const Summary summaryA = Summarise(a);
    const Summary summaryB = Summarise(b);
    std::printf("read-back CPU side: %dx%d FP16, %zu bytes per frame, %d rounds alternating A and B,\n"
                "a fresh CoTaskMemAlloc destination every round (timed with its CoTaskMemFree)\n",
                kWidth, kHeight, kFrameBytes, kRounds);
    std::printf("A: CopyPixelRows, %zu rows of %zu bytes from a source row pitch of %zu (%s)\n", std::size_t{kHeight},
                kRowBytes, pitch, pitch == kDefaultPitch ? "width x 8 rounded up to a multiple of 4096" : "given");
    std::printf("B: one memcpy of %zu bytes from a contiguous source\n\n", kFrameBytes);
    std::printf("    median ms    GB/s   best ms    GB/s  alloc+free ms (median)\n");
    PrintRow("A", summaryA);
    PrintRow("B", summaryB);
    const double ratio = summaryB.medianMs / summaryA.medianMs;
    std::printf("\nspeed(A)/speed(B) = time(B)/time(A): median %.3f, best %.3f   target >= %.2f: %s\n", ratio,
                summaryB.bestMs / summaryA.bestMs, kTargetRatio, ratio >= kTargetRatio ? "met" : "NOT met");
    return 0;
}
