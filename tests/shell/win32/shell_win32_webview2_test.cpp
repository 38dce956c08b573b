// The WebView2 declarations against the runtime's published layout: each
// method, of the type the runtime's IDL gives it, is called through a probe
// whose vtable slots record their own number, and each IID is compared with
// its text form.
#include "shell/win32/shell_win32_webview2.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

namespace orvix::shell::wv2 {
namespace {

// Every recordSlot instance writes here and the slot test reads it back. -1 is the number of no
// slot, so it can't be mistaken for a recorded call.
int calledSlot = -1;

// The x64 convention lets a callee ignore the arguments it was given.
template <size_t N>
HRESULT STDMETHODCALLTYPE recordSlot(void*) {
  // N is part of the function's type arguments, so each instance has its own constant:
  // recordSlot<5> stores 5 however it was reached. The parameters aren't touched, which is why one
  // signature can stand in for methods of every shape.
  calledSlot = static_cast<int>(N);
  // S_OK is 0, which also serves the one row whose method returns a ULONG, IUnknown::Release. The
  // closures made by calls() drop the result.
  return S_OK;
}

// The pack gives both the position in the array and the number recorded there, so the two can't
// drift apart: for the indexes 0, 1, 2 it builds {recordSlot<0>, recordSlot<1>, recordSlot<2>},
// and element k is the function that stores k.
template <size_t... N>
std::array<void*, sizeof...(N)> slotTable(std::index_sequence<N...>) {
  // A vtable slot is a bare code address, so each function pointer is cast to void*, the one
  // element type the whole table shares.
  return {reinterpret_cast<void*>(&recordSlot<N>)...};
}

// Stands where a COM object would: its first word points at the vtable.
struct Probe {
  // The only member, and it has to stay the first: a virtual call loads the table's address from
  // the object's first word. Nothing else is needed, because recordSlot never looks at the object.
  void* const* vtable;
};

// Nothing checks the range of a call, so the table must be longer than the highest slot in
// slotCases, now 120. A row that expects slot 128 or beyond needs a larger count here, or its call
// would jump through memory past the end.
const std::array<void*, 128> probeSlots = slotTable(std::make_index_sequence<128>());
// Holds only the address of the table's first element, so probeSlots must live as long as the
// probe does; both last for the whole run.
Probe probe{probeSlots.data()};

template <class I>
I* as() {
  return reinterpret_cast<I*>(&probe);
}

// One row of the slot test. The call is held as a std::function so that methods of unrelated
// interfaces and signatures can share a table.
struct SlotCase {
  const char* method;
  // Counted from zero over the whole vtable, inherited methods included. IUnknown takes slots 0 to
  // 2, so the first method of an interface derived directly from it is 3.
  int slot;
  std::function<void()> call;
};

// A call of method M of interface I, whose type must be Sig, the method's
// type in the runtime's IDL: a template argument of another member-pointer
// type fails to build, so a parameter declared bool for a BOOL, or RECT* for
// a RECT, never reaches a test run. Calls it with args.
template <class I, class Sig, Sig I::*M, class... A>
std::function<void()> calls(A... args) {
  // The arguments are captured by copy, since the call is made long after the table's initializer
  // has ended. Calling through a pointer to a virtual member still dispatches through the vtable,
  // so it ends in the probe. Sig names no calling convention, which matches STDMETHODCALLTYPE on
  // x64, where that makes no difference to the type; on 32-bit x86 the two would differ and the
  // rows would not build.
  return [=] { (as<I>()->*M)(args...); };
}

// Any four values would do: the row needs a RECT passed by value to have the right type, and the
// probe doesn't read it.
const RECT someBounds{1, 2, 3, 4};

using Environment = ICoreWebView2Environment;
using Controller = ICoreWebView2Controller;
using View = ICoreWebView2;
using Settings = ICoreWebView2Settings;
using RequestedArgs = ICoreWebView2WebResourceRequestedEventArgs;
using Request = ICoreWebView2WebResourceRequest;
using NavigationArgs = ICoreWebView2NavigationStartingEventArgs;
using NewWindowArgs = ICoreWebView2NewWindowRequestedEventArgs;
using FailedArgs = ICoreWebView2ProcessFailedEventArgs;
using FailedArgs2 = ICoreWebView2ProcessFailedEventArgs2;
using EnvironmentDone = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using ControllerDone = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
using Requested = ICoreWebView2WebResourceRequestedEventHandler;
using Navigation = ICoreWebView2NavigationStartingEventHandler;
using NewWindow = ICoreWebView2NewWindowRequestedEventHandler;
using Failed = ICoreWebView2ProcessFailedEventHandler;
using Token = EventRegistrationToken;

// Each row pairs a method with the slot it must reach. Controller::Close, for example, goes
// through entry 24 and stores 24; were one method before it left out of the declaration, it would
// go through entry 23 and the row would fail. The null pointers are harmless here because
// recordSlot ignores them. Numbers start again for each interface but run on through its bases:
// get_Reason of the Args2 interface is 4, after the inherited get_ProcessFailedKind at 3.
const SlotCase slotCases[] = {
    {"ICoreWebView2Environment::CreateCoreWebView2Controller", 3,
     calls<Environment, HRESULT(HWND, ControllerDone*), &Environment::CreateCoreWebView2Controller>(
         HWND{}, static_cast<ControllerDone*>(nullptr))},
    {"ICoreWebView2Environment::CreateWebResourceResponse", 4,
     calls<Environment,
           HRESULT(IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**),
           &Environment::CreateWebResourceResponse>(
         static_cast<IStream*>(nullptr), 200, L"", L"",
         static_cast<ICoreWebView2WebResourceResponse**>(nullptr))},
    {"ICoreWebView2Controller::put_IsVisible", 4,
     calls<Controller, HRESULT(BOOL), &Controller::put_IsVisible>(TRUE)},
    {"ICoreWebView2Controller::put_Bounds", 6,
     calls<Controller, HRESULT(RECT), &Controller::put_Bounds>(someBounds)},
    {"ICoreWebView2Controller::MoveFocus", 12,
     calls<Controller, HRESULT(COREWEBVIEW2_MOVE_FOCUS_REASON), &Controller::MoveFocus>(
         COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC)},
    {"ICoreWebView2Controller::NotifyParentWindowPositionChanged", 23,
     calls<Controller, HRESULT(), &Controller::NotifyParentWindowPositionChanged>()},
    {"ICoreWebView2Controller::Close", 24, calls<Controller, HRESULT(), &Controller::Close>()},
    {"ICoreWebView2Controller::get_CoreWebView2", 25,
     calls<Controller, HRESULT(View**), &Controller::get_CoreWebView2>(
         static_cast<View**>(nullptr))},
    {"ICoreWebView2::get_Settings", 3,
     calls<View, HRESULT(Settings**), &View::get_Settings>(static_cast<Settings**>(nullptr))},
    {"ICoreWebView2::Navigate", 5, calls<View, HRESULT(LPCWSTR), &View::Navigate>(L"")},
    {"ICoreWebView2::add_NavigationStarting", 7,
     calls<View, HRESULT(Navigation*, Token*), &View::add_NavigationStarting>(
         static_cast<Navigation*>(nullptr), static_cast<Token*>(nullptr))},
    {"ICoreWebView2::add_ProcessFailed", 25,
     calls<View, HRESULT(Failed*, Token*), &View::add_ProcessFailed>(static_cast<Failed*>(nullptr),
                                                                     static_cast<Token*>(nullptr))},
    {"ICoreWebView2::Reload", 31, calls<View, HRESULT(), &View::Reload>()},
    {"ICoreWebView2::add_NewWindowRequested", 44,
     calls<View, HRESULT(NewWindow*, Token*), &View::add_NewWindowRequested>(
         static_cast<NewWindow*>(nullptr), static_cast<Token*>(nullptr))},
    {"ICoreWebView2::add_WebResourceRequested", 55,
     calls<View, HRESULT(Requested*, Token*), &View::add_WebResourceRequested>(
         static_cast<Requested*>(nullptr), static_cast<Token*>(nullptr))},
    {"ICoreWebView2::AddWebResourceRequestedFilter", 57,
     calls<View, HRESULT(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT),
           &View::AddWebResourceRequestedFilter>(L"", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)},
    {"ICoreWebView2_19::get_MemoryUsageTargetLevel", 119,
     calls<ICoreWebView2_19, HRESULT(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL*),
           &ICoreWebView2_19::get_MemoryUsageTargetLevel>(
         static_cast<COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL*>(nullptr))},
    {"ICoreWebView2_19::put_MemoryUsageTargetLevel", 120,
     calls<ICoreWebView2_19, HRESULT(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL),
           &ICoreWebView2_19::put_MemoryUsageTargetLevel>(
         COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW)},
    {"ICoreWebView2Settings::put_IsStatusBarEnabled", 10,
     calls<Settings, HRESULT(BOOL), &Settings::put_IsStatusBarEnabled>(FALSE)},
    {"ICoreWebView2Settings::put_AreDevToolsEnabled", 12,
     calls<Settings, HRESULT(BOOL), &Settings::put_AreDevToolsEnabled>(FALSE)},
    {"ICoreWebView2Settings::put_AreDefaultContextMenusEnabled", 14,
     calls<Settings, HRESULT(BOOL), &Settings::put_AreDefaultContextMenusEnabled>(TRUE)},
    {"ICoreWebView2Settings::put_IsZoomControlEnabled", 18,
     calls<Settings, HRESULT(BOOL), &Settings::put_IsZoomControlEnabled>(FALSE)},
    {"ICoreWebView2WebResourceRequestedEventArgs::get_Request", 3,
     calls<RequestedArgs, HRESULT(Request**), &RequestedArgs::get_Request>(
         static_cast<Request**>(nullptr))},
    {"ICoreWebView2WebResourceRequestedEventArgs::put_Response", 5,
     calls<RequestedArgs, HRESULT(ICoreWebView2WebResourceResponse*), &RequestedArgs::put_Response>(
         static_cast<ICoreWebView2WebResourceResponse*>(nullptr))},
    {"ICoreWebView2WebResourceRequestedEventArgs::GetDeferral", 6,
     calls<RequestedArgs, HRESULT(ICoreWebView2Deferral**), &RequestedArgs::GetDeferral>(
         static_cast<ICoreWebView2Deferral**>(nullptr))},
    {"ICoreWebView2WebResourceRequest::get_Uri", 3,
     calls<Request, HRESULT(LPWSTR*), &Request::get_Uri>(static_cast<LPWSTR*>(nullptr))},
    {"ICoreWebView2WebResourceRequest::get_Method", 5,
     calls<Request, HRESULT(LPWSTR*), &Request::get_Method>(static_cast<LPWSTR*>(nullptr))},
    {"ICoreWebView2WebResourceRequest::get_Content", 7,
     calls<Request, HRESULT(IStream**), &Request::get_Content>(static_cast<IStream**>(nullptr))},
    {"ICoreWebView2Deferral::Complete", 3,
     calls<ICoreWebView2Deferral, HRESULT(), &ICoreWebView2Deferral::Complete>()},
    {"ICoreWebView2NavigationStartingEventArgs::get_Uri", 3,
     calls<NavigationArgs, HRESULT(LPWSTR*), &NavigationArgs::get_Uri>(
         static_cast<LPWSTR*>(nullptr))},
    {"ICoreWebView2NavigationStartingEventArgs::put_Cancel", 8,
     calls<NavigationArgs, HRESULT(BOOL), &NavigationArgs::put_Cancel>(TRUE)},
    {"ICoreWebView2NewWindowRequestedEventArgs::get_Uri", 3,
     calls<NewWindowArgs, HRESULT(LPWSTR*), &NewWindowArgs::get_Uri>(
         static_cast<LPWSTR*>(nullptr))},
    {"ICoreWebView2NewWindowRequestedEventArgs::put_Handled", 6,
     calls<NewWindowArgs, HRESULT(BOOL), &NewWindowArgs::put_Handled>(TRUE)},
    {"ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind", 3,
     calls<FailedArgs, HRESULT(COREWEBVIEW2_PROCESS_FAILED_KIND*),
           &FailedArgs::get_ProcessFailedKind>(
         static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND*>(nullptr))},
    {"ICoreWebView2ProcessFailedEventArgs2::get_Reason", 4,
     calls<FailedArgs2, HRESULT(COREWEBVIEW2_PROCESS_FAILED_REASON*), &FailedArgs2::get_Reason>(
         static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON*>(nullptr))},
    {"ICoreWebView2ProcessFailedEventArgs2::get_ExitCode", 5,
     calls<FailedArgs2, HRESULT(int*), &FailedArgs2::get_ExitCode>(static_cast<int*>(nullptr))},
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke", 3,
     calls<EnvironmentDone, HRESULT(HRESULT, Environment*), &EnvironmentDone::Invoke>(
         S_OK, static_cast<Environment*>(nullptr))},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke", 3,
     calls<ControllerDone, HRESULT(HRESULT, Controller*), &ControllerDone::Invoke>(
         S_OK, static_cast<Controller*>(nullptr))},
    {"ICoreWebView2WebResourceRequestedEventHandler::Invoke", 3,
     calls<Requested, HRESULT(View*, RequestedArgs*), &Requested::Invoke>(
         static_cast<View*>(nullptr), static_cast<RequestedArgs*>(nullptr))},
    {"ICoreWebView2NavigationStartingEventHandler::Invoke", 3,
     calls<Navigation, HRESULT(View*, NavigationArgs*), &Navigation::Invoke>(
         static_cast<View*>(nullptr), static_cast<NavigationArgs*>(nullptr))},
    {"ICoreWebView2NewWindowRequestedEventHandler::Invoke", 3,
     calls<NewWindow, HRESULT(View*, NewWindowArgs*), &NewWindow::Invoke>(
         static_cast<View*>(nullptr), static_cast<NewWindowArgs*>(nullptr))},
    {"ICoreWebView2ProcessFailedEventHandler::Invoke", 3,
     calls<Failed, HRESULT(View*, FailedArgs*), &Failed::Invoke>(
         static_cast<View*>(nullptr), static_cast<FailedArgs*>(nullptr))},
    {"IUnknown::Release", 2, calls<IUnknown, ULONG(), &IUnknown::Release>()},
};

// The types were settled when the rows were built, so what is left for run time is the order of
// the declarations: a method missing, added or swapped shifts the slot that its call goes through.
TEST(WebView2Declarations, EveryMethodCallsItsOwnSlot) {
  for (const auto& c : slotCases) {
    // Cleared for each row, because neighbours often expect the same number. The handlers' Invoke
    // rows all expect 3, and a call that recorded nothing would otherwise pass on the value left
    // by the row before.
    calledSlot = -1;
    c.call();
    // An EXPECT, so one misplaced method doesn't hide the rest: the run names every method that
    // moved, which shows where the order first went wrong.
    EXPECT_EQ(calledSlot, c.slot) << c.method;
  }
}

// One row of the IID test: the identifier attached to a declaration beside the text it must equal.
struct IidCase {
  const char* name;
  // In the form IIDFromString takes, with the braces and hyphens; without them the conversion
  // fails.
  const wchar_t* text;
  // A reference is enough, since __uuidof names an object with static storage that outlives the
  // table.
  const IID& iid;
};

// The slot test can't notice a wrong IID, as the probe is never asked for an interface by its
// identifier. An interface added to slotCases therefore needs a row here too.
// ICoreWebView2WebResourceResponse has a row here alone, because slotCases uses it only as a
// parameter type.
const IidCase iidCases[] = {
    {"ICoreWebView2Environment", L"{B96D755E-0319-4E92-A296-23436F46A1FC}",
     __uuidof(ICoreWebView2Environment)},
    {"ICoreWebView2Controller", L"{4D00C0D1-9434-4EB6-8078-8697A560334F}",
     __uuidof(ICoreWebView2Controller)},
    {"ICoreWebView2", L"{76ECEACB-0462-4D94-AC83-423A6793775E}", __uuidof(ICoreWebView2)},
    {"ICoreWebView2_19", L"{6921F954-79B0-437F-A997-C85811897C68}", __uuidof(ICoreWebView2_19)},
    {"ICoreWebView2Settings", L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}",
     __uuidof(ICoreWebView2Settings)},
    {"ICoreWebView2WebResourceRequestedEventArgs", L"{453E667F-12C7-49D4-BE6D-DDBE7956F57A}",
     __uuidof(ICoreWebView2WebResourceRequestedEventArgs)},
    {"ICoreWebView2WebResourceRequest", L"{97055CD4-512C-4264-8B5F-E3F446CEA6A5}",
     __uuidof(ICoreWebView2WebResourceRequest)},
    {"ICoreWebView2WebResourceResponse", L"{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}",
     __uuidof(ICoreWebView2WebResourceResponse)},
    {"ICoreWebView2Deferral", L"{C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0}",
     __uuidof(ICoreWebView2Deferral)},
    {"ICoreWebView2NavigationStartingEventArgs", L"{5B495469-E119-438A-9B18-7604F25F2E49}",
     __uuidof(ICoreWebView2NavigationStartingEventArgs)},
    {"ICoreWebView2NewWindowRequestedEventArgs", L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}",
     __uuidof(ICoreWebView2NewWindowRequestedEventArgs)},
    {"ICoreWebView2ProcessFailedEventArgs", L"{8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}",
     __uuidof(ICoreWebView2ProcessFailedEventArgs)},
    {"ICoreWebView2ProcessFailedEventArgs2", L"{4DAB9422-46FA-4C3E-A5D2-41D2071D3680}",
     __uuidof(ICoreWebView2ProcessFailedEventArgs2)},
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
     L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}",
     __uuidof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
     L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}",
     __uuidof(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)},
    {"ICoreWebView2WebResourceRequestedEventHandler", L"{AB00B74C-15F1-4646-80E8-E76341D25D71}",
     __uuidof(ICoreWebView2WebResourceRequestedEventHandler)},
    {"ICoreWebView2NavigationStartingEventHandler", L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}",
     __uuidof(ICoreWebView2NavigationStartingEventHandler)},
    {"ICoreWebView2NewWindowRequestedEventHandler", L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}",
     __uuidof(ICoreWebView2NewWindowRequestedEventHandler)},
    {"ICoreWebView2ProcessFailedEventHandler", L"{79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}",
     __uuidof(ICoreWebView2ProcessFailedEventHandler)},
};

// The text is turned into an IID and the two are compared as binary values, so the case of the
// hexadecimal digits doesn't matter.
TEST(WebView2Declarations, EveryIidIsItsPublishedText) {
  for (const auto& c : iidCases) {
    IID published;
    // An ASSERT, unlike the comparison below: when the text can't be parsed there is no usable
    // value in published to compare with. It ends the whole test, so the rows after it are not
    // looked at.
    ASSERT_EQ(::IIDFromString(c.text, &published), S_OK) << c.name;
    // A mismatch is reported under the interface's name and the loop goes on to the next row.
    EXPECT_TRUE(::IsEqualIID(c.iid, published)) << c.name;
  }
}

}  // namespace
}  // namespace orvix::shell::wv2
