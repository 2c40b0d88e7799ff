// Closes a window, as its close box would, when the process is asked to end
// (SIGINT, SIGTERM, SIGHUP), so that a run is stopped cleanly. Signals are
// turned into a socket event on the window's thread.
#pragma once

#include <QSocketNotifier>
#include <memory>

class QDialog;

namespace updater::shell::qt {

class CloseOnSignal {
  public:
    explicit CloseOnSignal(QDialog& window);
    ~CloseOnSignal();
    CloseOnSignal(const CloseOnSignal&) = delete;
    CloseOnSignal& operator=(const CloseOnSignal&) = delete;

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace updater::shell::qt
