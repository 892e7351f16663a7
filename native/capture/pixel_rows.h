// The CPU side of the read-back: the top-left width x height pixels of mapped
// texture data, row by row, into a buffer with no gap between rows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace kestrin {

inline constexpr int kBytesPerPixel = 8; // four half floats: R, G, B, A

// width x 8 x height, in 64 bits.
constexpr std::int64_t PixelBufferSize(int width, int height) noexcept
{
    return std::int64_t{width} * kBytesPerPixel * std::int64_t{height};
}

// `rowPitch` is the source stride as Map reported it; it may be larger than
// width x 8, and the bytes past width x 8 in each source row are not copied.
// Destination and source in memcpy's order, then the source's pitch and the
// size, as the mapped subresource and the capture item name them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
inline void CopyPixelRows(BYTE* destination, const BYTE* source, UINT rowPitch, int width, int height) noexcept
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    for (int row = 0; row < height; ++row) {
        std::memcpy(destination + static_cast<std::size_t>(row) * rowBytes,
                    source + static_cast<std::uint64_t>(row) * rowPitch, rowBytes);
    }
}

} // namespace kestrin
