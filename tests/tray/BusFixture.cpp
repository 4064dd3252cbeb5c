#include "tray/BusFixture.h"

#include <unistd.h>

#include <fstream>

namespace twk::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char *kWatcher = "org.kde.StatusNotifierWatcher";

std::string findDaemon() {
  for (const char *p : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"})
    if (::access(p, X_OK) == 0)
      return p;
  return {};
}

sd_bus *open(const std::string &address) {
  sd_bus *bus = nullptr;
  if (sd_bus_new(&bus) < 0)
    return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

} // namespace

PrivateBus::PrivateBus() {
  const std::string daemon = findDaemon();
  if (daemon.empty()) {
    why_ = "dbus-daemon is not installed (Debian package dbus-daemon)";
    return;
  }
  const auto socket = dir_.path() / "bus";
  // A bus for this test alone: no activation, everything allowed.
  const auto config = dir_.write(
      "bus.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
      "Configuration 1.0//EN\" "
      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:path=" +
          socket.string() +
          "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
          "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
          "</busconfig>\n");
  if (!daemon_.spawn(
          daemon,
          {"--config-file=" + config.string(), "--nofork", "--nopidfile"}, {},
          dir_.path() / "daemon.log")) {
    why_ = "dbus-daemon could not be started";
    return;
  }
  const std::string address = "unix:path=" + socket.string();
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (sd_bus *probe = open(address)) {
      sd_bus_flush_close_unref(probe);
      address_ = address;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  why_ = "dbus-daemon did not come up: " +
         readWholeFile(dir_.path() / "daemon.log");
}

void PrivateBus::stop() { daemon_.terminate(); }

sd_bus *PrivateBus::connect() const {
  return address_.empty() ? nullptr : open(address_);
}

TestWatcher::TestWatcher(const PrivateBus &bus) {
  bus_ = bus.connect();
  if (!bus_)
    return;
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, 0),
      SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0), SD_BUS_VTABLE_END};
  if (sd_bus_add_object_vtable(bus_, &slot_, "/StatusNotifierWatcher", kWatcher,
                               kVtable, this) < 0 ||
      sd_bus_request_name(bus_, kWatcher, 0) < 0) {
    sd_bus_slot_unref(slot_);
    slot_ = nullptr;
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    return;
  }
  thread_ = std::thread([this] {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_)
          return;
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
      }
      sd_bus_wait(bus_, 20000);
    }
  });
}

TestWatcher::~TestWatcher() {
  if (!bus_)
    return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  thread_.join();
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
}

int TestWatcher::onRegister(sd_bus_message *m, void *p, sd_bus_error *) {
  auto &w = *static_cast<TestWatcher *>(p);
  const char *service = nullptr;
  const int r = sd_bus_message_read(m, "s", &service);
  if (r < 0)
    return r;
  // Called from the watcher's thread with its mutex held.
  w.registered_.emplace_back(service);
  w.changed_.notify_all();
  sd_bus_emit_signal(w.bus_, "/StatusNotifierWatcher", kWatcher,
                     "StatusNotifierItemRegistered", "s", service);
  return sd_bus_reply_method_return(m, "");
}

std::vector<std::string> TestWatcher::registered() {
  std::lock_guard lock(mutex_);
  return registered_;
}

bool TestWatcher::waitForRegistrations(std::size_t count,
                                       std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_, std::defer_lock);
  const auto end = std::chrono::steady_clock::now() + limit;
  // The watcher's thread holds the mutex while it processes; poll rather
  // than wait on it.
  while (std::chrono::steady_clock::now() < end) {
    lock.lock();
    const bool done = registered_.size() >= count;
    lock.unlock();
    if (done)
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

Panel::Panel(const PrivateBus &bus) {
  bus_ = bus.connect();
  if (!bus_)
    return;
  sd_bus_add_match(bus_, &slot_, "type='signal',path='/StatusNotifierItem'",
                   onSignal, this);
  sd_bus_add_match(bus_, nullptr, "type='signal',path='/MenuBar'", onSignal,
                   this);
}

Panel::~Panel() {
  sd_bus_slot_unref(slot_);
  if (bus_)
    sd_bus_flush_close_unref(bus_);
}

int Panel::onSignal(sd_bus_message *m, void *p, sd_bus_error *) {
  Signal s;
  s.member = sd_bus_message_get_member(m);
  for (;;) {
    const char *text = nullptr;
    if (sd_bus_message_read_basic(m, 's', &text) <= 0)
      break;
    s.args.emplace_back(text);
  }
  static_cast<Panel *>(p)->signals_.push_back(std::move(s));
  return 0;
}

std::string Panel::stringProperty(const std::string &service, const char *path,
                                  const char *interface, const char *name) {
  char *value = nullptr;
  sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
  std::string out = "<error>";
  if (sd_bus_get_property_string(bus_, service.c_str(), path, interface, name,
                                 &error, &value) >= 0) {
    out = value;
    std::free(value);
  }
  sd_bus_error_free(&error);
  return out;
}

std::vector<std::string> Panel::toolTip(const std::string &service) {
  std::vector<std::string> out;
  sd_bus_message *reply = nullptr;
  sd_bus_error error{};
  if (sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem",
                          "org.kde.StatusNotifierItem", "ToolTip", &error,
                          &reply, "(sa(iiay)ss)") >= 0) {
    const char *icon = nullptr, *title = nullptr, *text = nullptr;
    if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") > 0 &&
        sd_bus_message_read(reply, "s", &icon) > 0 &&
        sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
        sd_bus_message_read(reply, "ss", &title, &text) > 0)
      out = {icon, title, text};
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return out;
}

std::vector<std::pair<int, bool>>
Panel::iconPixmaps(const std::string &service) {
  std::vector<std::pair<int, bool>> out;
  sd_bus_message *reply = nullptr;
  sd_bus_error error{};
  if (sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem",
                          "org.kde.StatusNotifierItem", "IconPixmap", &error,
                          &reply, "a(iiay)") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0) {
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
      std::int32_t w = 0, h = 0;
      const void *data = nullptr;
      std::size_t size = 0;
      sd_bus_message_read(reply, "ii", &w, &h);
      sd_bus_message_read_array(reply, 'y', &data, &size);
      sd_bus_message_exit_container(reply);
      out.emplace_back(w, size == static_cast<std::size_t>(w) * h * 4);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return out;
}

std::pair<std::uint32_t, std::vector<MenuRow>>
Panel::layout(const std::string &service) {
  std::pair<std::uint32_t, std::vector<MenuRow>> out{0, {}};
  sd_bus_message *reply = nullptr;
  sd_bus_error error{};
  if (sd_bus_call_method(bus_, service.c_str(), "/MenuBar",
                         "com.canonical.dbusmenu", "GetLayout", &error, &reply,
                         "iias", 0, -1, 0) < 0) {
    sd_bus_error_free(&error);
    return out;
  }
  sd_bus_message_read(reply, "u", &out.first);
  // (ia{sv}av): the menu itself, then each child in a variant.
  sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
  std::int32_t root = 0;
  sd_bus_message_read(reply, "i", &root);
  sd_bus_message_skip(reply, "a{sv}");
  sd_bus_message_enter_container(reply, 'a', "v");
  while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
    MenuRow row;
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &row.id);
    sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char *key = nullptr;
      sd_bus_message_read(reply, "s", &key);
      const std::string k = key;
      if (k == "label" || k == "type") {
        const char *v = nullptr;
        sd_bus_message_read(reply, "v", "s", &v);
        if (k == "label")
          row.label = v;
        else
          row.separator = std::string(v) == "separator";
      } else if (k == "enabled") {
        int b = 1;
        sd_bus_message_read(reply, "v", "b", &b);
        row.enabled = b != 0;
      } else {
        sd_bus_message_skip(reply, "v");
      }
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply); // a{sv}
    sd_bus_message_skip(reply, "av");
    sd_bus_message_exit_container(reply); // struct
    sd_bus_message_exit_container(reply); // variant
    out.second.push_back(std::move(row));
  }
  sd_bus_message_unref(reply);
  return out;
}

bool Panel::aboutToShow(const std::string &service) {
  sd_bus_message *reply = nullptr;
  sd_bus_error error{};
  int needUpdate = 0;
  if (sd_bus_call_method(bus_, service.c_str(), "/MenuBar",
                         "com.canonical.dbusmenu", "AboutToShow", &error,
                         &reply, "i", 0) >= 0)
    sd_bus_message_read(reply, "b", &needUpdate);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return needUpdate != 0;
}

void Panel::click(const std::string &service, int id) {
  sd_bus_error error{};
  sd_bus_call_method(bus_, service.c_str(), "/MenuBar",
                     "com.canonical.dbusmenu", "Event", &error, nullptr, "isvu",
                     id, "clicked", "i", 0, 0u);
  sd_bus_error_free(&error);
}

std::vector<Signal> Panel::signalsSoFar(const std::string &service) {
  sd_bus_error error{};
  sd_bus_call_method(bus_, service.c_str(), "/StatusNotifierItem",
                     "org.freedesktop.DBus.Peer", "Ping", &error, nullptr, "");
  sd_bus_error_free(&error);
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  std::vector<Signal> out;
  out.swap(signals_);
  return out;
}

} // namespace twk::testing
