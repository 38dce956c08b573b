// The WebView2 runtime's COM interfaces, as far as the program calls them,
// declared here because no header of the runtime's makes part of the build.
// Each interface lists its methods in the order of the runtime's vtable, up
// to the last one called; a slot never called holds a placeholder named
// after its slot number (slotN), which no caller may use. An error in the
// order would crash only against the real runtime, so a test pins every
// declared method to its slot and every IID to its text.
//
// Strings that the runtime gives out (LPWSTR*) are the caller's, freed with
// CoTaskMemFree; interface pointers it gives out come with a reference.
#pragma once

#include <windows.h>
// After <windows.h>, whose types these take.
#include <eventtoken.h>
#include <objidl.h>

namespace orvix::shell::wv2 {

// Says which kinds of request a filter lets through to WebResourceRequested. The numbers cross the
// COM boundary as they are, so they must stay equal to the runtime's own.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT {
  // What listen() passes, together with a pattern for the whole page origin: documents, scripts,
  // images and fetches under it all reach onRequest(). With a narrower kind, the other requests
  // would go to the network, where the origin's name resolves nowhere.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// Kinds 3 to 9 came after the first stable runtime; older ones give 0 to 2.
enum COREWEBVIEW2_PROCESS_FAILED_KIND {
  // The controller and view are dead with it, so Reload() is no help: onProcessFailed() posts
  // browserGone(), which closes them and asks for a new environment and controller.
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  // The controller and view outlive the renderer, so loading the page again is enough.
  // onProcessFailed() clears the hang count and leaves the reload to the RendererRecovery object.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  // Comes repeatedly for one hang, so a single report decides nothing. With reports at 0, 10, 20
  // and 30 seconds, staysHung() counts 1, 2, 3 and 4, and the fourth reloads the page. A pause of
  // more than 30 seconds between two reports starts the count again at 1.
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  // From here to the end of the list, onProcessFailed() takes its default branch and does nothing.
  // A kind handled anew needs its own case there.
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// Passed by value to put_MemoryUsageTargetLevel(). WebView::State::show() sets it on each change
// of visibility, so that a view lowered while hidden goes back to normal when shown.
enum COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL {
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL = 0,
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW = 1,
};

// Tells the page where the focus comes from, and so which element gets it.
enum COREWEBVIEW2_MOVE_FOCUS_REASON {
  // The focus returns to the element that had it last in the page, which suits a window that is
  // activated again. The other two are for tabbing into the page from a control before or after
  // it, and land on its first or last element.
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// The handlers below take pointers to these types before their definitions appear. A pointer needs
// only the name, so the handlers can stand ahead of the objects that call them.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2Deferral;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
// Only ever passed as null: the runtime's defaults.
struct ICoreWebView2EnvironmentOptions;

// ---- handlers, which the program implements ----

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Each handler interface adds this one method after the three of IUnknown, so the runtime calls
  // it through slot 3. The result is lent for the length of the call: a handler that keeps it must
  // take a reference, as a ComPtr assignment does.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // WebView::State::make() checks both arguments: a failed errorCode is reported as it is, and a
  // null result under a successful code becomes E_POINTER. If the view was destroyed while the
  // controller was being made, nothing takes a reference to the result, and the runtime's release
  // closes it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;
};

// Raised only for addresses that a filter added with AddWebResourceRequestedFilter() matches.
// Registering the handler alone brings no events.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // The response has to be put into args before this returns, unless a deferral was taken from
  // args first. The view's own handler ignores sender and finds its state through a weak pointer,
  // so an event that arrives after the state is gone does nothing and returns S_OK.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // The verdict must be given before this returns, since these args offer no deferral: a
  // navigation not cancelled by then goes on. onNavigation() therefore decides from the address
  // alone, without waiting for anything.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  // Raised when a page asks for another window, as window.open or a link with a target does. The
  // view marks it handled whatever the address, and passes on only those that belong in the
  // browser.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  // Runs inside the runtime's own call. When the browser process is the one that went, closing the
  // controller here would pull objects from under the caller, so the view's handler posts that
  // work to run later.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// ---- the runtime's objects ----

struct ICoreWebView2Environment : IUnknown {
  // Asynchronous: the controller, or the failure, comes to handler.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // headers: the raw header block, one "Name: value" a line.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;
};

// Slots count from 3, because QueryInterface, AddRef and Release take 0 to 2. A method's place in
// the list is its address: put_IsVisible, in slot 4, is read 32 bytes into a 64-bit vtable. Taking
// out or adding one line moves every method below it onto a wrong slot.
struct ICoreWebView2Controller : IUnknown {
  // Placeholders have a body instead of "= 0", so a class that implements the interface in the
  // program need only define the named methods. On an object of the runtime's, a call would still
  // go to whatever real method sits in that slot, with the wrong arguments.
  virtual HRESULT STDMETHODCALLTYPE slot3() { return E_NOTIMPL; }
  // Needs a controller, so WebView::setVisible() stores the wish and made() applies the last one
  // stored once the controller has come.
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot5() { return E_NOTIMPL; }
  // Relative to the parent window's client area.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  // Five placeholders, 7 to 11, carry the count from put_Bounds in slot 6 to MoveFocus in slot 12.
  virtual HRESULT STDMETHODCALLTYPE slot7() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot8() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot9() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot10() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot11() { return E_NOTIMPL; }
  // Moves the focus from the parent window into the page. made() calls it only if focus() was
  // asked for too early and the parent still has the focus, so that a view finished late does not
  // take the focus from another window.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot13() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot14() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot15() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot16() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot17() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot18() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot19() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot20() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot21() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot22() { return E_NOTIMPL; }
  // The bounds are relative to the parent, so they stay the same when the whole window moves and
  // put_Bounds() would tell the runtime nothing. This call is how it learns of the new place on
  // screen.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Synchronous; drops every event handler.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Slot 25, the last one called, so the declaration ends here; the real vtable may go on. The
  // view comes with a reference, which the caller's ComPtr takes over.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

// Declared up to slot 57. ICoreWebView2_19 derives from it and goes on at 58, so a method added at
// the end here pushes all of that interface's slots down by one unless its first placeholder is
// removed in the same change.
struct ICoreWebView2 : IUnknown {
  // Settings take effect with the next navigation, which is why made() runs configure() before
  // Navigate().
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot4() { return E_NOTIMPL; }
  // Only starts the navigation: success means the address was accepted, not that the page has
  // loaded. It must follow listen(), or the first page would be requested before anything is there
  // to serve it.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot6() { return E_NOTIMPL; }
  // The token names the registration for a later removal. listen() writes all its registrations
  // into one local token and drops it, because its handlers stay until the controller is closed.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot8() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot9() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot10() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot11() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot12() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot13() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot14() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot15() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot16() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot17() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot18() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot19() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot20() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot21() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot22() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot23() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot24() { return E_NOTIMPL; }
  // Slot 25. The registration belongs to this view object, so the view made after a browser exit
  // needs its own, which it gets because made() runs listen() each time.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
      ICoreWebView2ProcessFailedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot26() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot27() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot28() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot29() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot30() { return E_NOTIMPL; }
  // Slot 31. Works on a view whose renderer has exited or hangs, as the view itself lives on.
  // Callers check the view pointer first, since close() clears it and a new one comes only after a
  // new controller has been made.
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot32() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot33() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot34() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot35() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot36() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot37() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot38() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot39() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot40() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot41() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot42() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot43() { return E_NOTIMPL; }
  // Slot 44, after the eighteen placeholders 26 to 30 and 32 to 43 with Reload in between them at
  // 31.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot45() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot46() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot47() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot48() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot49() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot50() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot51() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot52() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot53() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot54() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
                           EventRegistrationToken* token) = 0;
  // Sits between the event's registration in slot 55 and the filter in slot 57. Those two are used
  // as a pair: listen() adds the handler first, then the filter that makes it fire.
  virtual HRESULT STDMETHODCALLTYPE slot56() { return E_NOTIMPL; }
  // uri is a pattern: '*' any run of characters, '?' one.
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
};

// The base's last slots and those of ICoreWebView2_2 to _18 come first.
// Runtimes before this interface answer E_NOINTERFACE.
struct ICoreWebView2_19 : ICoreWebView2 {
  // Numbering goes on from the base's last declared slot, 57. The 61 placeholders from 58 to 118
  // bring get_MemoryUsageTargetLevel to slot 119 and put_MemoryUsageTargetLevel to 120, which is
  // 960 bytes into a 64-bit vtable. One placeholder too many or too few would make show() call a
  // different method.
  virtual HRESULT STDMETHODCALLTYPE slot58() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot59() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot60() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot61() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot62() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot63() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot64() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot65() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot66() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot67() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot68() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot69() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot70() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot71() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot72() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot73() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot74() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot75() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot76() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot77() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot78() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot79() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot80() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot81() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot82() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot83() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot84() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot85() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot86() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot87() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot88() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot89() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot90() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot91() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot92() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot93() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot94() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot95() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot96() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot97() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot98() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot99() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot100() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot101() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot102() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot103() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot104() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot105() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot106() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot107() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot108() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot109() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot110() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot111() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot112() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot113() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot114() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot115() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot116() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot117() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot118() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE
  get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* level) = 0;
  // Low asks the runtime to trim the view's memory while it is hidden; the
  // page keeps running.
  virtual HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) = 0;
};

// Got from the view by configure(), and shared with it: a value put here changes that view's
// settings directly, with nothing to hand back. The named methods stand in slots 10, 12, 14 and
// 18.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE slot3() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot4() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot5() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot6() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot7() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot8() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot9() { return E_NOTIMPL; }
  // Off, because the status bar would show the address of a hovered link over the page's lower
  // corner, as a browser does.
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot11() { return E_NOTIMPL; }
  // Off closes both ways in, the keyboard shortcut and the context menu's entry, while the rest of
  // the context menu stays.
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot13() { return E_NOTIMPL; }
  // Governs the whole default menu. Turning it off would also take copy and paste by mouse from
  // the pages.
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot15() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot16() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot17() { return E_NOTIMPL; }
  // Stops zooming with Ctrl and the plus or minus key or the mouse wheel. It limits the user only
  // and does not reset a zoom factor set by the program.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
};

// One request on its way through the handler: read the request, then put a response. A request
// left without a response goes on to the network as usual.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot4() { return E_NOTIMPL; }
  // Takes an object made by ICoreWebView2Environment::CreateWebResourceResponse, which is why
  // onRequest() hands the environment to the pages along with args. With a deferral, it must be
  // called before Complete().
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  // The request waits for Complete() instead of the handler's return.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  // The full address, with scheme, host and any query, not just the path.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot4() { return E_NOTIMPL; }
  // The HTTP method as text, such as "GET" or "POST".
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot6() { return E_NOTIMPL; }
  // Null when the request has no body.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
};

// Made by the environment and handed on whole: the program calls none of
// its own methods.
struct ICoreWebView2WebResourceResponse : IUnknown {};

// Holds one request open after its handler has returned, so that the answer can be worked out
// without blocking the user-interface thread.
struct ICoreWebView2Deferral : IUnknown {
  // Lets the request go on with whatever response was put by then. Until it is called the page
  // keeps waiting, so each path that takes a deferral has to end here, failures included.
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  // The address about to be loaded. navigation() weighs it against the page origin: show lets it
  // proceed, and every other outcome cancels it.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot4() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot5() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot6() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot7() { return E_NOTIMPL; }
  // Slot 8. Cancelling leaves the present page in place. onNavigation() cancels first and only
  // then calls openWeb, so an address sent to the browser is not also loaded in the window.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

// Handled without a new window given: no window opens.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  // The address the new window would have opened. It is read before the request is marked handled,
  // and used after.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE slot4() { return E_NOTIMPL; }
  virtual HRESULT STDMETHODCALLTYPE slot5() { return E_NOTIMPL; }
  // Left FALSE, the runtime would open a popup window of its own. onNewWindow() sets TRUE before
  // it looks at the address, so refused addresses open nothing either.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  // Writes the kind only on success. onProcessFailed() leaves kind uninitialised until then and
  // returns at once on a failure, so the switch never reads an unset value.
  virtual HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* processFailedKind) = 0;
};

// Why a process failed and how it ended; runtimes older than SDK
// 1.0.818.41 do not have it.
enum COREWEBVIEW2_PROCESS_FAILED_REASON {
  // The values are the runtime's, and a newer one may send a number not listed here, so code that
  // turns a reason into text needs an answer for unknown values too.
  COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED = 0,
  COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE = 1,
  COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED = 2,
  COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED = 3,
  COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED = 4,
  COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY = 5,
  COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED = 6,
};

// Extends the first version by slots 4 and 5. The event hands out the older type, so this one has
// to be asked for with QueryInterface, and a refusal is a normal outcome on an older runtime.
struct ICoreWebView2ProcessFailedEventArgs2 : ICoreWebView2ProcessFailedEventArgs {
  virtual HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) = 0;
  // Signed, so the NTSTATUS codes of a crash come out negative: an access violation, 0xC0000005,
  // reads as -1073741819. Print it as unsigned hexadecimal to recognise it.
  virtual HRESULT STDMETHODCALLTYPE get_ExitCode(int* exitCode) = 0;
};

// ---- the runtime's entry points ----

// CreateCoreWebView2EnvironmentWithOptions of WebView2Loader.dll. Null
// folders: the installed runtime, the default user data folder.
using CreateEnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

// How the runtime that CreateWebViewEnvironmentWithOptionsInternal starts
// was installed.
enum class RuntimeKind : int { evergreen = 0, fixedVersion = 1 };

// CreateWebViewEnvironmentWithOptionsInternal of the runtime's
// EmbeddedBrowserWebView.dll. The first argument's meaning is not known;
// every loader passes true.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool unknown, RuntimeKind runtimeKind, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

}  // namespace orvix::shell::wv2

// The interfaces' IIDs, for __uuidof, QueryInterface and IID_PPV_ARGS.
// clang-format off
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2Environment, 0xB96D755E, 0x0319, 0x4E92, 0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2Controller, 0x4D00C0D1, 0x9434, 0x4EB6, 0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2, 0x76ECEACB, 0x0462, 0x4D94, 0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2_19, 0x6921F954, 0x79B0, 0x437F, 0xA9, 0x97, 0xC8, 0x58, 0x11, 0x89, 0x7C, 0x68)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2Settings, 0xE562E4F0, 0xD7FA, 0x43AC, 0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2WebResourceRequestedEventArgs, 0x453E667F, 0x12C7, 0x49D4, 0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2WebResourceRequest, 0x97055CD4, 0x512C, 0x4264, 0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2WebResourceResponse, 0xAAFCC94F, 0xFA27, 0x48FD, 0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2Deferral, 0xC10E7F7B, 0xB585, 0x46F0, 0xA6, 0x23, 0x8B, 0xEF, 0xBF, 0x3E, 0x4E, 0xE0)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2NavigationStartingEventArgs, 0x5B495469, 0xE119, 0x438A, 0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2NewWindowRequestedEventArgs, 0x34ACB11C, 0xFC37, 0x4418, 0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2ProcessFailedEventArgs, 0x8155A9A4, 0x1474, 0x4A86, 0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2ProcessFailedEventArgs2, 0x4DAB9422, 0x46FA, 0x4C3E, 0xA5, 0xD2, 0x41, 0xD2, 0x07, 0x1D, 0x36, 0x80)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4E8A3389, 0xC9D8, 0x4BD2, 0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6C4819F3, 0xC9B7, 0x4260, 0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2WebResourceRequestedEventHandler, 0xAB00B74C, 0x15F1, 0x4646, 0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2NavigationStartingEventHandler, 0x9ADBE429, 0xF36D, 0x432B, 0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2NewWindowRequestedEventHandler, 0xD4C185FE, 0xC81C, 0x4989, 0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51)
__CRT_UUID_DECL(orvix::shell::wv2::ICoreWebView2ProcessFailedEventHandler, 0x79E0AEA4, 0x990B, 0x42D9, 0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1)
// clang-format on
