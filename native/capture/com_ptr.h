// The scoped owner of one COM reference.
#pragma once

#include <unknwn.h>

#include <utility>

namespace kestrin {

// The IID of an interface: the static `iid` of the ones this library declares,
// the SDK's own for the rest.
template <typename T>
const IID& IidOf() noexcept
{
    if constexpr (requires { T::iid; }) {
        return T::iid;
    } else {
        return __uuidof(T);
    }
}

template <typename T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(const com_ptr& other) noexcept : object_(other.object_)
    {
        if (object_) {
            object_->AddRef();
        }
    }
    com_ptr(com_ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    com_ptr& operator=(com_ptr other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~com_ptr() { reset(); }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Lets go of the reference held, if any. The owner is emptied before the
    // one Release, so the object is never released twice.
    void reset() noexcept
    {
        if (T* object = std::exchange(object_, nullptr)) {
            object->Release();
        }
    }

    // Address for an out parameter; anything held is let go first.
    T** put() noexcept
    {
        reset();
        return &object_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Takes over a reference the caller already owns.
    void attach(T* object) noexcept
    {
        reset();
        object_ = object;
    }
    // Gives up the reference without releasing it.
    T* detach() noexcept { return std::exchange(object_, nullptr); }

private:
    T* object_ = nullptr;
};

} // namespace kestrin
