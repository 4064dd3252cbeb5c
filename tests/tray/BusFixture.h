// A session bus of the test's own (a dbus-daemon started for it and
// stopped after), a status notifier watcher as a panel runs one, and the
// panel's side of the calls: properties, the menu's layout and the item's
// signals, all read through the bus.
#pragma once

#include "testkit/HelperProcess.h"
#include "testkit/TempDir.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace twk::testing {

class PrivateBus {
public:
  PrivateBus();
  // Empty when dbus-daemon could not be started (the test then skips).
  const std::string &address() const { return address_; }
  std::string whyNot() const { return why_; }
  // A new client connection, or null.
  sd_bus *connect() const;
  // Ends the daemon: every connection is dropped.
  void stop();

private:
  TempDir dir_;
  ChildProcess daemon_;
  std::string address_;
  std::string why_;
};

// org.kde.StatusNotifierWatcher on its own connection and thread; leaving
// scope closes the connection, so the name loses its owner.
class TestWatcher {
public:
  explicit TestWatcher(const PrivateBus &bus);
  ~TestWatcher();
  bool ok() const { return bus_ != nullptr; }
  // The services registered so far, in order.
  std::vector<std::string> registered();
  bool waitForRegistrations(std::size_t count, std::chrono::milliseconds limit);

private:
  static int onRegister(sd_bus_message *m, void *self, sd_bus_error *);
  sd_bus *bus_ = nullptr;
  sd_bus_slot *slot_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> registered_;
  bool stop_ = false;
  std::thread thread_;
};

struct Signal {
  std::string member;
  std::vector<std::string> args; // the string arguments
};

struct MenuRow {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

// The panel: synchronous calls on the test's thread.
class Panel {
public:
  explicit Panel(const PrivateBus &bus);
  ~Panel();
  bool ok() const { return bus_ != nullptr; }

  std::string stringProperty(const std::string &service, const char *path,
                             const char *interface, const char *name);
  // ToolTip's icon name, title and text.
  std::vector<std::string> toolTip(const std::string &service);
  // IconPixmap's sizes and whether each has width * height * 4 bytes.
  std::vector<std::pair<int, bool>> iconPixmaps(const std::string &service);
  // GetLayout of the whole menu: its revision and rows.
  std::pair<std::uint32_t, std::vector<MenuRow>>
  layout(const std::string &service);
  // AboutToShow(0): whether the menu needs an update.
  bool aboutToShow(const std::string &service);
  void click(const std::string &service, int id);

  // Signals of the item and its menu, received before an answer the item
  // gives now (so everything it sent before this call is in).
  std::vector<Signal> signalsSoFar(const std::string &service);

private:
  static int onSignal(sd_bus_message *m, void *self, sd_bus_error *);
  sd_bus *bus_ = nullptr;
  sd_bus_slot *slot_ = nullptr;
  std::vector<Signal> signals_;
};

} // namespace twk::testing
