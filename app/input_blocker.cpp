#include "app/input_blocker.h"

#include "app/form.h"
#include "app/messages.h"
#include "app/msgbox.h"
#include "app/work_job.h"

#include <QApplication>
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

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace ax1 {

namespace {

// The X11 atoms of the window system's close request, interned once; null where the program
// does not run on X11.
struct X11Atoms {
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
};

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

const X11Atoms* x11Atoms() {
    static const std::optional<X11Atoms> atoms = []() -> std::optional<X11Atoms> {
        auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection) return std::nullopt;
        X11Atoms a{internAtom(connection, "WM_PROTOCOLS"),
                   internAtom(connection, "WM_DELETE_WINDOW")};
        if (a.protocols == XCB_ATOM_NONE || a.deleteWindow == XCB_ATOM_NONE) return std::nullopt;
        return a;
    }();
    return atoms ? &*atoms : nullptr;
}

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
        auto* form = qobject_cast<TForm*>(QWidget::find(b->event));
        if (!form || form == modal || !form->quitControl || b->detail != XCB_BUTTON_INDEX_1)
            return false;
        const qreal ratio = form->devicePixelRatioF();
        const QPoint at(qRound(b->event_x / ratio), qRound(b->event_y / ratio));
        QWidget* hit = form->childAt(at);
        if (hit && (hit == form->quitControl || form->quitControl->isAncestorOf(hit)))
            askToQuitLater(form);
        return false;
    }
    default:
        return false;
    }
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    if (event->type() == QEvent::Close && widget->isWindow() &&
        qobject_cast<TForm*>(widget) != nullptr) {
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
        if (click || key) askToQuitLater(form);
    }
    return true;
}

void InputBlocker::askToQuit(QWidget* window) {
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
    QMetaObject::invokeMethod(
        this,
        [this, w = QPointer<QWidget>(window)] {
            if (w) askToQuit(w);
        },
        Qt::QueuedConnection);
}

void InputBlocker::closeLater(QWidget* window) {
    QTimer::singleShot(50, window, [w = QPointer<QWidget>(window)] {
        if (w) w->close();
    });
}

} // namespace ax1
