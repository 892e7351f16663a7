// A COM object for test doubles: reference counted, answering the interfaces
// it implements (and IAgileObject when asked to), logging its destruction.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <inspectable.h>

#include "com_ptr.h"

namespace kestrin::test {

// What happened to the doubles, in order: "close session", "release pool", ...
class EventLog {
public:
    void Add(std::string entry)
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Doubles alive in this process; a leak leaves it above its starting value.
inline std::atomic<int>& LiveFakeObjects()
{
    static std::atomic<int> count{0};
    return count;
}

template <typename First, typename... Rest>
class FakeObject : public First, public Rest... {
public:
    FakeObject(EventLog& log, std::string name, bool agile = true) : log_(log), name_(std::move(name)), agile_(agile)
    {
        ++LiveFakeObjects();
    }
    FakeObject(const FakeObject&) = delete;
    FakeObject& operator=(const FakeObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        if (iid == IID_IUnknown || iid == __uuidof(IInspectable)) {
            *object = static_cast<First*>(this);
        } else if (iid == IID_IAgileObject) {
            if (!agile_) {
                return E_NOINTERFACE;
            }
            *object = static_cast<First*>(this); // a marker interface: no methods of its own
        } else if (!(Answer<First>(iid, object) || (Answer<Rest>(iid, object) || ...))) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG remaining = --references_;
        if (remaining == 0) {
            log_.Add("release " + name_);
            delete this;
        }
        return remaining;
    }

    // IInspectable, for the doubles that implement a runtime interface.
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level)
    {
        *level = BaseTrust;
        return S_OK;
    }

    const std::string& name() const { return name_; }
    ULONG references() const { return references_; }

protected:
    virtual ~FakeObject() { --LiveFakeObjects(); }
    EventLog& log() { return log_; }

private:
    template <typename Interface>
    bool Answer(REFIID iid, void** object)
    {
        if (iid != IidOf<Interface>()) {
            return false;
        }
        *object = static_cast<Interface*>(this);
        return true;
    }

    std::atomic<ULONG> references_{1};
    EventLog& log_;
    std::string name_;
    bool agile_;
};

// Makes a double and hands its first reference to an owner.
template <typename T, typename... Args>
com_ptr<T> MakeFake(Args&&... args)
{
    com_ptr<T> object;
    object.attach(new T(std::forward<Args>(args)...));
    return object;
}

} // namespace kestrin::test
