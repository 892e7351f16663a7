// The pixel buffer: task memory, so that the caller frees it with
// CoTaskMemFree. Freed here on every exit until it is handed over.
#pragma once

#include <cstdint>
#include <utility>

#include "platform.h"

namespace kestrin {

class PixelBuffer {
public:
    explicit PixelBuffer(Platform& platform) noexcept : platform_(platform) {}
    ~PixelBuffer()
    {
        if (data_) {
            platform_.CoTaskMemFree(data_);
        }
    }
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // False when the allocation failed.
    bool Allocate(std::int64_t size)
    {
        data_ = static_cast<BYTE*>(platform_.CoTaskMemAlloc(static_cast<SIZE_T>(size)));
        return data_ != nullptr;
    }
    BYTE* get() const noexcept { return data_; }
    // Hands the buffer to the caller, who frees it from now on.
    BYTE* release() noexcept { return std::exchange(data_, nullptr); }

private:
    Platform& platform_;
    BYTE* data_ = nullptr;
};

} // namespace kestrin
