// The WebView2 declarations against the runtime's published layout: each
// method is called through a probe whose vtable slots record their own
// number, and each IID is compared with its text form.
#include "shell/win32/shell_win32_webview2.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

namespace orvix::shell::wv2 {
namespace {

int calledSlot = -1;

// The x64 convention lets a callee ignore the arguments it was given.
template <size_t N>
HRESULT STDMETHODCALLTYPE recordSlot(void*) {
  calledSlot = static_cast<int>(N);
  return S_OK;
}

template <size_t... N>
std::array<void*, sizeof...(N)> slotTable(std::index_sequence<N...>) {
  return {reinterpret_cast<void*>(&recordSlot<N>)...};
}

// Stands where a COM object would: its first word points at the vtable.
struct Probe {
  void* const* vtable;
};

const std::array<void*, 128> probeSlots = slotTable(std::make_index_sequence<128>());
Probe probe{probeSlots.data()};

template <class I>
I* as() {
  return reinterpret_cast<I*>(&probe);
}

struct SlotCase {
  const char* method;
  int slot;
  std::function<void()> call;
};

const RECT someBounds{1, 2, 3, 4};

const SlotCase slotCases[] = {
    {"ICoreWebView2Environment::CreateCoreWebView2Controller", 3,
     [] { as<ICoreWebView2Environment>()->CreateCoreWebView2Controller(nullptr, nullptr); }},
    {"ICoreWebView2Environment::CreateWebResourceResponse", 4,
     [] {
       as<ICoreWebView2Environment>()->CreateWebResourceResponse(nullptr, 200, L"", L"", nullptr);
     }},
    {"ICoreWebView2Controller::put_IsVisible", 4,
     [] { as<ICoreWebView2Controller>()->put_IsVisible(TRUE); }},
    {"ICoreWebView2Controller::put_Bounds", 6,
     [] { as<ICoreWebView2Controller>()->put_Bounds(someBounds); }},
    {"ICoreWebView2Controller::MoveFocus", 12,
     [] { as<ICoreWebView2Controller>()->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }},
    {"ICoreWebView2Controller::NotifyParentWindowPositionChanged", 23,
     [] { as<ICoreWebView2Controller>()->NotifyParentWindowPositionChanged(); }},
    {"ICoreWebView2Controller::Close", 24, [] { as<ICoreWebView2Controller>()->Close(); }},
    {"ICoreWebView2Controller::get_CoreWebView2", 25,
     [] { as<ICoreWebView2Controller>()->get_CoreWebView2(nullptr); }},
    {"ICoreWebView2::get_Settings", 3, [] { as<ICoreWebView2>()->get_Settings(nullptr); }},
    {"ICoreWebView2::Navigate", 5, [] { as<ICoreWebView2>()->Navigate(L""); }},
    {"ICoreWebView2::add_NavigationStarting", 7,
     [] { as<ICoreWebView2>()->add_NavigationStarting(nullptr, nullptr); }},
    {"ICoreWebView2::add_ProcessFailed", 25,
     [] { as<ICoreWebView2>()->add_ProcessFailed(nullptr, nullptr); }},
    {"ICoreWebView2::Reload", 31, [] { as<ICoreWebView2>()->Reload(); }},
    {"ICoreWebView2::add_NewWindowRequested", 44,
     [] { as<ICoreWebView2>()->add_NewWindowRequested(nullptr, nullptr); }},
    {"ICoreWebView2::add_WebResourceRequested", 55,
     [] { as<ICoreWebView2>()->add_WebResourceRequested(nullptr, nullptr); }},
    {"ICoreWebView2::AddWebResourceRequestedFilter", 57,
     [] {
       as<ICoreWebView2>()->AddWebResourceRequestedFilter(L"",
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
     }},
    {"ICoreWebView2Settings::put_IsStatusBarEnabled", 10,
     [] { as<ICoreWebView2Settings>()->put_IsStatusBarEnabled(FALSE); }},
    {"ICoreWebView2Settings::put_AreDevToolsEnabled", 12,
     [] { as<ICoreWebView2Settings>()->put_AreDevToolsEnabled(FALSE); }},
    {"ICoreWebView2Settings::put_AreDefaultContextMenusEnabled", 14,
     [] { as<ICoreWebView2Settings>()->put_AreDefaultContextMenusEnabled(TRUE); }},
    {"ICoreWebView2Settings::put_IsZoomControlEnabled", 18,
     [] { as<ICoreWebView2Settings>()->put_IsZoomControlEnabled(FALSE); }},
    {"ICoreWebView2WebResourceRequestedEventArgs::get_Request", 3,
     [] { as<ICoreWebView2WebResourceRequestedEventArgs>()->get_Request(nullptr); }},
    {"ICoreWebView2WebResourceRequestedEventArgs::put_Response", 5,
     [] { as<ICoreWebView2WebResourceRequestedEventArgs>()->put_Response(nullptr); }},
    {"ICoreWebView2WebResourceRequestedEventArgs::GetDeferral", 6,
     [] { as<ICoreWebView2WebResourceRequestedEventArgs>()->GetDeferral(nullptr); }},
    {"ICoreWebView2WebResourceRequest::get_Uri", 3,
     [] { as<ICoreWebView2WebResourceRequest>()->get_Uri(nullptr); }},
    {"ICoreWebView2WebResourceRequest::get_Method", 5,
     [] { as<ICoreWebView2WebResourceRequest>()->get_Method(nullptr); }},
    {"ICoreWebView2WebResourceRequest::get_Content", 7,
     [] { as<ICoreWebView2WebResourceRequest>()->get_Content(nullptr); }},
    {"ICoreWebView2Deferral::Complete", 3, [] { as<ICoreWebView2Deferral>()->Complete(); }},
    {"ICoreWebView2NavigationStartingEventArgs::get_Uri", 3,
     [] { as<ICoreWebView2NavigationStartingEventArgs>()->get_Uri(nullptr); }},
    {"ICoreWebView2NavigationStartingEventArgs::put_Cancel", 8,
     [] { as<ICoreWebView2NavigationStartingEventArgs>()->put_Cancel(TRUE); }},
    {"ICoreWebView2NewWindowRequestedEventArgs::get_Uri", 3,
     [] { as<ICoreWebView2NewWindowRequestedEventArgs>()->get_Uri(nullptr); }},
    {"ICoreWebView2NewWindowRequestedEventArgs::put_Handled", 6,
     [] { as<ICoreWebView2NewWindowRequestedEventArgs>()->put_Handled(TRUE); }},
    {"ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind", 3,
     [] { as<ICoreWebView2ProcessFailedEventArgs>()->get_ProcessFailedKind(nullptr); }},
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke", 3,
     [] {
       as<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>()->Invoke(S_OK, nullptr);
     }},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke", 3,
     [] {
       as<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>()->Invoke(S_OK, nullptr);
     }},
    {"ICoreWebView2WebResourceRequestedEventHandler::Invoke", 3,
     [] { as<ICoreWebView2WebResourceRequestedEventHandler>()->Invoke(nullptr, nullptr); }},
    {"ICoreWebView2NavigationStartingEventHandler::Invoke", 3,
     [] { as<ICoreWebView2NavigationStartingEventHandler>()->Invoke(nullptr, nullptr); }},
    {"ICoreWebView2NewWindowRequestedEventHandler::Invoke", 3,
     [] { as<ICoreWebView2NewWindowRequestedEventHandler>()->Invoke(nullptr, nullptr); }},
    {"ICoreWebView2ProcessFailedEventHandler::Invoke", 3,
     [] { as<ICoreWebView2ProcessFailedEventHandler>()->Invoke(nullptr, nullptr); }},
    {"IUnknown::Release", 2, [] { as<ICoreWebView2>()->Release(); }},
};

TEST(WebView2Declarations, EveryMethodCallsItsOwnSlot) {
  for (const auto& c : slotCases) {
    calledSlot = -1;
    c.call();
    EXPECT_EQ(calledSlot, c.slot) << c.method;
  }
}

struct IidCase {
  const char* name;
  const wchar_t* text;
  const IID& iid;
};

const IidCase iidCases[] = {
    {"ICoreWebView2Environment", L"{B96D755E-0319-4E92-A296-23436F46A1FC}",
     __uuidof(ICoreWebView2Environment)},
    {"ICoreWebView2Controller", L"{4D00C0D1-9434-4EB6-8078-8697A560334F}",
     __uuidof(ICoreWebView2Controller)},
    {"ICoreWebView2", L"{76ECEACB-0462-4D94-AC83-423A6793775E}", __uuidof(ICoreWebView2)},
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

TEST(WebView2Declarations, EveryIidIsItsPublishedText) {
  for (const auto& c : iidCases) {
    IID published;
    ASSERT_EQ(::IIDFromString(c.text, &published), S_OK) << c.name;
    EXPECT_TRUE(::IsEqualIID(c.iid, published)) << c.name;
  }
}

}  // namespace
}  // namespace orvix::shell::wv2
