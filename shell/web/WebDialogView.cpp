/*
 * Forwards the dialog's view calls to Module.kivuView on the page and runs posted calls from
 * browser timers. Text crosses as a pointer to null-terminated UTF-8, which UTF8ToString copies
 * into a JavaScript string during the call. Posted functions stay on this side in pending_:
 * PostDelayed stores one under a number, the timer hands that number to RunPosted, and Run takes
 * the function out and calls it. Module.kivuView must be in place before the first view call, as
 * none of them checks for it.
 */
#include "shell/web/WebDialogView.h"

#include "session/UserNotices.h"

#include <emscripten.h>
#include <emscripten/eventloop.h>

// clang-format off
EM_JS(void, kivu_view_set_text, (int control, const char* text), {
    Module.kivuView.setText(control, UTF8ToString(text));
});
EM_JS(void, kivu_view_clear_list, (int list), {
    Module.kivuView.clearList(list);
});
EM_JS(void, kivu_view_add_entry, (int list, const char* entry), {
    Module.kivuView.addEntry(list, UTF8ToString(entry));
});
EM_JS(void, kivu_view_select, (int list, int index), {
    Module.kivuView.select(list, index);
});
EM_JS(int, kivu_view_selection, (int list), {
    return Module.kivuView.selection(list);
});
// The double negation turns the C int into a real JavaScript boolean.
EM_JS(void, kivu_view_enable, (int control, int enable), {
    Module.kivuView.enable(control, !!enable);
});
EM_JS(void, kivu_view_progress, (int high, int position), {
    Module.kivuView.progress(high, position);
});
EM_JS(void, kivu_view_whole_update, (const char* text), {
    Module.kivuView.wholeUpdate(UTF8ToString(text));
});
EM_JS(void, kivu_view_unplug_note, (const char* text, int writing), {
    Module.kivuView.unplugNote(UTF8ToString(text), !!writing);
});
EM_JS(void, kivu_view_device, (const char* text), {
    Module.kivuView.device(UTF8ToString(text));
});
EM_JS(void, kivu_view_next_step, (const char* text), {
    Module.kivuView.nextStep(UTF8ToString(text));
});
EM_JS(void, kivu_view_error_box, (const char* text), {
    Module.kivuView.errorBox(UTF8ToString(text));
});
// clang-format on

namespace updater::shell::web {
namespace {

// The title has no control id of its own.
constexpr int kTitle = 0;
// Range and position of the bar go over together; -1 leaves one as it is.
constexpr int kUnchanged = -1;

// The timer callback is static and receives only a call's number, so it finds the view through
// this pointer; while it is null, a firing timer does nothing.
WebDialogView* postedTo = nullptr;

}  // namespace

WebDialogView::WebDialogView() {
    postedTo = this;
}

WebDialogView::~WebDialogView() {
    // A timer left running could fire into a later view and match one of its numbers.
    for (auto& [id, pending] : pending_) {
        emscripten_clear_timeout(pending.timeout);
    }
    // A view constructed since may have taken the pointer over and must keep it.
    if (postedTo == this) {
        postedTo = nullptr;
    }
}

void WebDialogView::ShowWholeUpdate(const std::string& text) {
    kivu_view_whole_update(text.c_str());
}

void WebDialogView::ShowUnplugNote(std::string_view text) {
    // A string_view need not end in a null, so it is copied into a string first. The flag compares
    // the text by content, not by address.
    kivu_view_unplug_note(std::string(text).c_str(), text == session::doNotUnplugText ? 1 : 0);
}

void WebDialogView::ShowDevice(const std::string& text) {
    kivu_view_device(text.c_str());
}

void WebDialogView::ShowNextStep(std::string_view text) {
    kivu_view_next_step(std::string(text).c_str());
}

void WebDialogView::SetTitle(const std::string& title) {
    kivu_view_set_text(kTitle, title.c_str());
}

void WebDialogView::SetListEntries(ControlId list, const std::vector<std::string>& entries) {
    kivu_view_clear_list(static_cast<int>(list));
    for (const std::string& entry : entries) {
        kivu_view_add_entry(static_cast<int>(list), entry.c_str());
    }
}

void WebDialogView::SelectListEntry(ControlId list, int index) {
    kivu_view_select(static_cast<int>(list), index);
}

int WebDialogView::ListSelection(ControlId list) const {
    return kivu_view_selection(static_cast<int>(list));
}

void WebDialogView::EnableControl(ControlId control, bool enable) {
    kivu_view_enable(static_cast<int>(control), enable ? 1 : 0);
}

void WebDialogView::SetControlText(ControlId control, const std::string& text) {
    kivu_view_set_text(static_cast<int>(control), text.c_str());
}

void WebDialogView::SetProgressRange(std::int32_t high) {
    // A range of 100 goes over as (100, -1), which leaves the position alone.
    kivu_view_progress(high, kUnchanged);
}

void WebDialogView::SetProgressPosition(std::int32_t position) {
    kivu_view_progress(kUnchanged, position);
}

void WebDialogView::ShowErrorBox(const std::string& text) {
    kivu_view_error_box(text.c_str());
}

void WebDialogView::Post(std::function<void()> call) {
    // Even with no delay the call goes through a timer, so it runs after the current code has
    // returned to the event loop, never inside Post.
    PostDelayed(std::chrono::milliseconds(0), std::move(call));
}

void WebDialogView::PostDelayed(std::chrono::milliseconds delay, std::function<void()> call) {
    const unsigned id = nextCall_++;
    Pending& pending = pending_[id];
    pending.call = std::move(call);
    // The number itself travels in the pointer argument, so there is no context to free, and a
    // number no longer pending is simply not found.
    pending.timeout =
        emscripten_set_timeout(&WebDialogView::RunPosted, static_cast<double>(delay.count()),
                               reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
}

void WebDialogView::RunPosted(void* context) {
    if (postedTo != nullptr) {
        postedTo->Run(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(context)));
    }
}

void WebDialogView::Run(unsigned id) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) {
        return;
    }
    // Moved out and erased before it runs, because the call may post again and change pending_, or
    // even destroy this view. The local copy keeps the function alive, and no member is touched
    // afterwards.
    const std::function<void()> call = std::move(found->second.call);
    pending_.erase(found);
    call();
}

}  // namespace updater::shell::web
