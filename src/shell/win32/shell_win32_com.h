// COM as the window shell uses it: owning pointers, the strings COM gives
// out, and handler objects over a function. Included only by the
// shell_win32*.cpp files.
#pragma once

#include <windows.h>
// After <windows.h>, whose types these take.
#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "os/text_windows.h"

namespace orvix::shell {

using Microsoft::WRL::ComPtr;

struct CoTaskFree {
  void operator()(void* p) const { ::CoTaskMemFree(p); }
};
// A string that the runtime gave out.
using CoString = std::unique_ptr<wchar_t, CoTaskFree>;

// The UTF-8 text of a string out-parameter, read by get; empty when it fails.
template <class Get>
std::string takeString(Get get) {
  wchar_t* raw = nullptr;
  HRESULT hr = get(&raw);
  CoString held(raw);
  return SUCCEEDED(hr) && held ? win::narrow(held.get()) : std::string();
}

// IUnknown for an object of ours that offers interface I: Self's offers(iid)
// names the interfaces it answers as I beyond IUnknown (by default I alone),
// and Self's other(iid, out) may hand out another object's (by default
// none). The object is deleted with its last reference; the first holder
// takes the first. The runtime may hold and release it from its own
// threads.
template <class Self, class I>
class Unknown : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (::IsEqualIID(iid, __uuidof(IUnknown)) || Self::offers(iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return static_cast<Self*>(this)->other(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 protected:
  static bool offers(REFIID iid) { return ::IsEqualIID(iid, __uuidof(I)); }
  HRESULT other(REFIID, void**) { return E_NOINTERFACE; }

 private:
  // (mingw-w64's ComPtr::Attach adds one of its own, so it is never used here.)
  std::atomic<ULONG> refs_{0};
};

template <class Method>
struct InvokeOf;
template <class I, class A, class B>
struct InvokeOf<HRESULT (I::*)(A, B)> {
  using First = A;
  using Second = B;
};

// A handler object of interface I (IUnknown and one Invoke of two
// arguments) whose Invoke calls a function. The runtime holds references to
// it for as long as it may call it, from its own threads too. An exception
// never leaves Invoke: it would unwind through the runtime's frames, which
// ends the process; the runtime hears of a failure instead.
template <class I>
class Callback final : public Unknown<Callback<I>, I> {
 public:
  using Args = InvokeOf<decltype(&I::Invoke)>;
  using Fn = std::function<HRESULT(typename Args::First, typename Args::Second)>;

  static ComPtr<I> make(Fn fn) { return ComPtr<I>(new Callback(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE Invoke(typename Args::First a, typename Args::Second b) override {
    try {
      return fn_(a, b);
    } catch (const std::exception& e) {
      log::print(std::string("the web view: a handler failed: ") + e.what());
    } catch (...) {
      log::print("the web view: a handler failed");
    }
    return E_UNEXPECTED;
  }

 private:
  explicit Callback(Fn fn) : fn_(std::move(fn)) {}

  Fn fn_;
};

}  // namespace orvix::shell
