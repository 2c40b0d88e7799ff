/*
 * Turns closing signals into a reject() of the window. The handler only writes a byte to a socket
 * pair; the notifier then wakes the event loop, where Qt calls are allowed.
 */
#include "shell/qt/CloseOnSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDialog>
#include <array>

namespace updater::shell::qt {
namespace {

constexpr std::array<int, 3> closingSignals = {SIGINT, SIGTERM, SIGHUP};
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

CloseOnSignal::CloseOnSignal(QDialog& window) {
    // The pair stays open for the process, so a later object reuses it.
    if (signalPipe[0] < 0 &&
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [&window] {
        char drain[16];
        // Reads until empty, so several signals cause one reject().
        while (read(signalPipe[0], drain, sizeof drain) > 0) {
        }
        window.reject();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : closingSignals) {
        sigaction(s, &action, nullptr);
    }
}

CloseOnSignal::~CloseOnSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int s : closingSignals) {
        sigaction(s, &action, nullptr);
    }
    notifier_.reset();
}

}  // namespace updater::shell::qt
