// COM as the window shell uses it: owning pointers, the strings COM gives
// out, and handler objects over a function. Included only by the
// shell_win32*.cpp files.
#pragma once

#include <windows.h>
// After <windows.h>, whose types these take.
#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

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

template <class Method>
struct InvokeOf;
template <class I, class A, class B>
struct InvokeOf<HRESULT (I::*)(A, B)> {
  using First = A;
  using Second = B;
};

// A handler object of interface I (IUnknown and one Invoke of two
// arguments) whose Invoke calls a function. The runtime holds references to
// it for as long as it may call it, from its own threads too.
template <class I>
class Callback final : public I {
 public:
  using Args = InvokeOf<decltype(&I::Invoke)>;
  using Fn = std::function<HRESULT(typename Args::First, typename Args::Second)>;

  static ComPtr<I> make(Fn fn) { return ComPtr<I>(new Callback(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (::IsEqualIID(iid, __uuidof(IUnknown)) || ::IsEqualIID(iid, __uuidof(I))) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(typename Args::First a, typename Args::Second b) override {
    return fn_(a, b);
  }

 private:
  explicit Callback(Fn fn) : fn_(std::move(fn)) {}

  // From 0: the first holder takes the first reference. (mingw-w64's
  // ComPtr::Attach adds one of its own, so it is never used here.)
  std::atomic<ULONG> refs_{0};
  Fn fn_;
};

}  // namespace orvix::shell
