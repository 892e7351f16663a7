// A COM object for test doubles: reference counted, answering the interfaces
// it implements (and IAgileObject when asked to), logging its destruction.
#pragma once

#include <atomic>
#include <concepts>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <inspectable.h>

#include "capture_runtime_abi.h"
#include "com_ptr.h"

namespace kestrin::test {

// How a call chosen to fail fails.
enum class FaultKind {
    FailingResult,    // a failing HRESULT, a zero BOOL, a null handle or allocation
    NothingDelivered, // success, but no object (calls that deliver one; the rest run as usual)
};

// What happened to the doubles, in order ("close session", "release pool",
// ...), and the count of their calls, one of which a test may make fail.
class EventLog {
public:
    // From now on the nth counted call (1: the next one) fails; 0: none.
    void FailCall(int nth, FaultKind kind = FaultKind::FailingResult)
    {
        std::lock_guard lock(mutex_);
        failAt_ = nth;
        kind_ = kind;
        calls_.clear();
    }
    // From now on the `occurrence`th call named `call` fails.
    void FailNamed(std::string call, int occurrence = 1)
    {
        std::lock_guard lock(mutex_);
        failName_ = std::move(call);
        failOccurrence_ = occurrence;
        kind_ = FaultKind::FailingResult;
    }
    // Counts one call of a double; the planned fault when it is the one to fail.
    std::optional<FaultKind> Fault(const char* call)
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(call);
        const bool named = !failName_.empty() && failName_ == call && --failOccurrence_ == 0;
        if (static_cast<int>(calls_.size()) != failAt_ && !named) {
            return std::nullopt;
        }
        return kind_;
    }
    // For calls that deliver no object: only a failing result applies.
    bool Fails(const char* call) { return Fault(call) == FaultKind::FailingResult; }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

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
    std::vector<std::string> calls_;
    int failAt_ = 0;
    std::string failName_;
    int failOccurrence_ = 0;
    FaultKind kind_ = FaultKind::FailingResult;
};

// The name a query of the call is counted under: the interface asked for.
inline const char* QueryPointOf(REFIID iid)
{
    struct Named {
        const IID* iid;
        const char* name;
    };
    static const Named kNames[] = {
        {&IID_IUnknown, "QueryInterface(IUnknown)"},
        {&IID_IAgileObject, "QueryInterface(IAgileObject)"},
        {&abi::IClosable::iid, "QueryInterface(IClosable)"},
        {&abi::IDirect3DDevice::iid, "QueryInterface(IDirect3DDevice)"},
        {&abi::IDirect3DDxgiInterfaceAccess::iid, "QueryInterface(IDirect3DDxgiInterfaceAccess)"},
    };
    for (const Named& named : kNames) {
        if (iid == *named.iid) {
            return named.name;
        }
    }
    return "QueryInterface(another interface)";
}

// Doubles alive in this process; a leak leaves it above its starting value.
inline std::atomic<int>& LiveFakeObjects()
{
    static std::atomic<int> count{0};
    return count;
}

// The interfaces of a double. Where one of them is a runtime interface, the
// IInspectable methods are answered here, once for all of them, and marked
// override: only such doubles have them.
template <typename First, typename... Rest>
class FakeInterfaces : public First, public Rest... {
};

template <typename First, typename... Rest>
requires(std::derived_from<First, IInspectable> || ... ||
         std::derived_from<Rest, IInspectable>) class FakeInterfaces<First, Rest...> : public First,
                                                                                       public Rest... {
public:
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override
    {
        *level = BaseTrust;
        return S_OK;
    }
};

template <typename First, typename... Rest>
class FakeObject : public FakeInterfaces<First, Rest...> {
public:
    FakeObject(EventLog& log, std::string name, bool agile = true) : log_(log), name_(std::move(name)), agile_(agile)
    {
        ++LiveFakeObjects();
    }
    FakeObject(const FakeObject&) = delete;
    FakeObject& operator=(const FakeObject&) = delete;

    // A query of the call: counted, and one that may be made to fail.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        if (log_.Fails(QueryPointOf(iid))) {
            return E_NOINTERFACE;
        }
        return QueryUncounted(iid, object);
    }
    // A query the doubles make of each other: the platform's business, not the call's.
    HRESULT QueryUncounted(REFIID iid, void** object)
    {
        *object = nullptr;
        if (iid == IID_IUnknown || (std::derived_from<First, IInspectable> && iid == __uuidof(IInspectable))) {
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
