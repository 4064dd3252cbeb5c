// The tray item on the session bus: a status notifier item and its menu
// (the dbusmenu interface), registered with the panel's watcher and again
// whenever the watcher's name changes owner (a panel restart). Everything
// runs on the thread that dispatches `bus`.
#pragma once

#include "tray/TrayPresenter.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace twk {

inline constexpr const char *kItemPath = "/StatusNotifierItem";
inline constexpr const char *kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char *kMenuPath = "/MenuBar";
inline constexpr const char *kMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char *kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char *kWatcherPath = "/StatusNotifierWatcher";
// Held by the one tray item of a session, so a second start (the user unit
// and the autostart entry both enabled) leaves the first alone.
inline constexpr const char *kTrayInstanceName = "org.twkhelper.TrayItem";

class StatusNotifierItem {
public:
  struct Handlers {
    // A menu entry was clicked.
    std::function<void(int id)> clicked;
    // The menu is about to open: the handler may call setMenu().
    std::function<void()> aboutToShow;
  };

  // Nothing is exported until start().
  StatusNotifierItem(sd_bus *bus, Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem &) = delete;
  StatusNotifierItem &operator=(const StatusNotifierItem &) = delete;

  enum class Start { started, alreadyRunning, failed };
  // Takes kTrayInstanceName, exports both objects under the name
  // "org.kde.StatusNotifierItem-PID-1", watches the watcher's name and
  // registers. `alreadyRunning` when another item holds the instance name;
  // `failed`, with `error` set, when the bus refuses a name or the objects.
  Start start(std::string &error);

  // Publishes `state`, emitting the change signals of what differs from the
  // state published before, and nothing when nothing does.
  void setState(const TrayState &state);
  // Replaces the menu's entries; a different menu gets a new revision and
  // LayoutUpdated. True when the entries changed.
  bool setMenu(std::vector<TrayMenuEntry> entries);

  const std::string &serviceName() const { return serviceName_; }
  const TrayState &state() const { return state_; }
  std::uint32_t menuRevision() const { return revision_; }
  // Successful registrations with a watcher so far.
  int registrations() const { return registrations_; }

private:
  static const sd_bus_vtable *itemVtable();
  static const sd_bus_vtable *menuVtable();
  void registerWithWatcher();
  static int onRegistered(sd_bus_message *reply, void *self, sd_bus_error *);
  static int onOwnerChanged(sd_bus_message *m, void *self, sd_bus_error *);

  // Item properties and methods.
  static int itemProperty(sd_bus *, const char *, const char *,
                          const char *property, sd_bus_message *reply,
                          void *self, sd_bus_error *error);
  static int ignoreCall(sd_bus_message *m, void *, sd_bus_error *);
  // Menu properties and methods.
  static int menuProperty(sd_bus *, const char *, const char *,
                          const char *property, sd_bus_message *reply,
                          void *self, sd_bus_error *error);
  static int getLayout(sd_bus_message *m, void *self, sd_bus_error *error);
  static int getGroupProperties(sd_bus_message *m, void *self,
                                sd_bus_error *error);
  static int getProperty(sd_bus_message *m, void *self, sd_bus_error *error);
  static int event(sd_bus_message *m, void *self, sd_bus_error *error);
  static int eventGroup(sd_bus_message *m, void *self, sd_bus_error *error);
  static int aboutToShow(sd_bus_message *m, void *self, sd_bus_error *error);
  static int aboutToShowGroup(sd_bus_message *m, void *self,
                              sd_bus_error *error);

  const TrayMenuEntry *entry(int id) const;
  int appendEntry(sd_bus_message *m, int id,
                  const std::vector<std::string> &names, int depth) const;
  void emitLayoutUpdated();

  sd_bus *bus_;
  Handlers handlers_;
  std::string serviceName_;
  TrayState state_;
  std::vector<TrayMenuEntry> menu_;
  std::uint32_t revision_ = 1;
  int registrations_ = 0;
  sd_bus_slot *itemSlot_ = nullptr;
  sd_bus_slot *menuSlot_ = nullptr;
  sd_bus_slot *matchSlot_ = nullptr;
  sd_bus_slot *registerSlot_ = nullptr;
};

} // namespace twk
