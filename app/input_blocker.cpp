/*
 * Filters the application's events while a job runs, swallowing input for widgets outside the
 * active modal box and turning a form's close, or a click on its quit control, into a question.
 * Two filters feed that question: the Qt one sees events Qt delivers, the native one picks out X11
 * messages for forms that a modal box blocks. A yes sets the shared quit flag, cancels the job and
 * schedules another close. Until the blocker is destroyed, that close is refused and scheduled
 * again, so the window closes only after the work.
 */
#include "app/input_blocker.h"

#include "app/form.h"
#include "app/messages.h"
#include "app/msgbox.h"
#include "app/work_job.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace ax1 {

namespace {

// What the filter needs of X11, asked once: the atoms of the window system's close request and
// the XInput extension's code (Qt takes the pointer through XInput 2); null where the program
// does not run on X11.
struct X11Atoms {
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
    uint8_t xinput = 0; // 0: none
};

// The head of an XInput 2 device event, as on the wire (xcb moves nothing of it).
struct XiDeviceEventHead {
    uint8_t responseType;
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t eventType;
    uint16_t deviceId;
    uint32_t time;
    uint32_t detail; // the button
    uint32_t root;
    uint32_t event; // the window
    uint32_t child;
};
// xcb inserts its own sequence field right after the first 32 bytes of a generic event, so the
// head must end there to match the wire layout.
static_assert(sizeof(XiDeviceEventHead) == 32);
constexpr uint16_t kXiButtonRelease = 5;

// A reply of xcb's, which the caller frees with free().
template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

// Waits for the server's answer; 0 stands for both a failed query and an absent extension, and the
// native filter then skips XInput events.
uint8_t extensionCode(xcb_connection_t* connection, const char* name) {
    const xcb_query_extension_cookie_t cookie =
        xcb_query_extension(connection, static_cast<uint16_t>(std::strlen(name)), name);
    const XcbReply<xcb_query_extension_reply_t> reply(
        xcb_query_extension_reply(connection, cookie, nullptr), &std::free);
    if (!reply) return 0;
    return reply->present ? reply->major_opcode : 0;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The answer is kept for the rest of the run, a missing one too, so the first call has to come
// after the application object exists. A missing XInput extension leaves the atoms usable, while a
// missing atom turns the whole result to null.
const X11Atoms* x11Atoms() {
    static const std::optional<X11Atoms> atoms = []() -> std::optional<X11Atoms> {
        auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection) return std::nullopt;
        X11Atoms a{internAtom(connection, "WM_PROTOCOLS"),
                   internAtom(connection, "WM_DELETE_WINDOW"),
                   extensionCode(connection, "XInputExtension")};
        if (a.protocols == XCB_ATOM_NONE || a.deleteWindow == XCB_ATOM_NONE) return std::nullopt;
        return a;
    }();
    return atoms ? &*atoms : nullptr;
}

// Close is not listed because eventFilter() deals with it first; types outside the list, such as
// paint and timer events, pass through.
bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

// Keeps a reference to the caller's flag, so the flag must outlive this object.
InputBlocker::InputBlocker(std::shared_ptr<WorkJob> job, bool& quitRequested)
    : job_(std::move(job)), quitRequested_(quitRequested) {
    qApp->installEventFilter(this);
    if (x11Atoms()) {
        qApp->installNativeEventFilter(this);
        nativeFilter_ = true;
    }
}

InputBlocker::~InputBlocker() {
    if (nativeFilter_) qApp->removeNativeEventFilter(this);
    qApp->removeEventFilter(this);
}

bool InputBlocker::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    const X11Atoms* atoms = x11Atoms();
    if (!atoms || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return false; // Qt hands the window its events itself
    // The top bit marks events sent by another client, as close requests are: 161 & 0x7f gives 33,
    // XCB_CLIENT_MESSAGE.
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->format != 32 || m->type != atoms->protocols ||
            m->data.data32[0] != atoms->deleteWindow)
            return false;
        auto* form = qobject_cast<TForm*>(QWidget::find(m->window));
        if (!form || form == modal) return false;
        askToQuitLater(form);
        return true; // Qt would drop it
    }
    case XCB_BUTTON_RELEASE: {
        const auto* b = reinterpret_cast<const xcb_button_release_event_t*>(event);
        if (b->detail == XCB_BUTTON_INDEX_1) quitControlReleased(b->event, modal);
        return false; // Qt drops it
    }
    case XCB_GE_GENERIC: {
        const auto* g = static_cast<const XiDeviceEventHead*>(message);
        // The extension code is checked first because event type 5 has this meaning only within
        // XInput.
        if (atoms->xinput != 0 && g->extension == atoms->xinput &&
            g->eventType == kXiButtonRelease && g->detail == 1)
            quitControlReleased(g->event, modal);
        return false;
    }
    default:
        return false;
    }
}

void InputBlocker::quitControlReleased(uint32_t window, QWidget* modal) {
    auto* form = qobject_cast<TForm*>(QWidget::find(window));
    if (!form || form == modal || !form->quitControl) return;
    // Where the pointer is now: the button was let go of over the quit control.
    QWidget* hit = form->childAt(form->mapFromGlobal(QCursor::pos()));
    if (hit && (hit == form->quitControl || form->quitControl->isAncestorOf(hit)))
        askToQuitLater(form);
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    if (event->type() == QEvent::Close && widget->isWindow() &&
        qobject_cast<TForm*>(widget) != nullptr) {
        // An ignored close makes QWidget::close() return false and leaves the window open; the
        // form never sees the event, so its close rule does not run yet.
        event->ignore();
        if (quitRequested_)
            closeLater(widget); // once this work, and the handler's next, are done
        else
            askToQuit(widget);
        return true;
    }
    if (!isInput(event->type())) return false;
    // A box opened meanwhile (the progress box, the question) takes its input.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && (widget == modal || modal->isAncestorOf(widget))) return false;
    // The quit control: its click (or its key) asks as the close does.
    if (auto* form = qobject_cast<TForm*>(widget->window());
        form && form->quitControl &&
        (widget == form->quitControl || form->quitControl->isAncestorOf(widget))) {
        const bool click = event->type() == QEvent::MouseButtonRelease &&
                           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        const bool key = event->type() == QEvent::KeyRelease &&
                         !static_cast<QKeyEvent*>(event)->isAutoRepeat() &&
                         static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
        // The release is swallowed below, so the control's own click handler does not run; the
        // question takes its place.
        if (click || key) askToQuitLater(form);
    }
    return true;
}

void InputBlocker::askToQuit(QWidget* window) {
    // The question runs a nested event loop in which further close requests can arrive; asking_
    // keeps them from stacking a second box.
    if (asking_ || quitRequested_) return;
    asking_ = true;
    const bool yes = askYesNo(app_messages::kQuitWhileWorking, /*defaultNo=*/true);
    asking_ = false;
    if (!yes) return;
    quitRequested_ = true;
    job_->cancel();
    closeLater(window);
}

void InputBlocker::askToQuitLater(TForm* window) {
    // Tied to this object, so a question still queued when the blocker is destroyed is dropped;
    // the window is tracked because it may go first.
    QMetaObject::invokeMethod(
        this,
        [this, w = QPointer<QWidget>(window)] {
            if (w) askToQuit(w);
        },
        Qt::QueuedConnection);
}

void InputBlocker::closeLater(QWidget* window) {
    // Tied to the window and not to the blocker, so the close still comes after the work has
    // ended. While the blocker lives, eventFilter() refuses it and calls here again, a retry about
    // every 50 ms.
    QTimer::singleShot(50, window, [w = QPointer<QWidget>(window)] {
        if (w) w->close();
    });
}

} // namespace ax1
