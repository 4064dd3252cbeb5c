#include "tray/StatusNotifierItem.h"

#include "tray/TrayIcon.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace twk {
namespace {

StatusNotifierItem &self(void *p) {
  return *static_cast<StatusNotifierItem *>(p);
}

// dbusmenu reads an underscore as the mnemonic mark; a literal one is
// doubled.
std::string menuLabel(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_')
      out += '_';
  }
  return out;
}

int appendPixmaps(sd_bus_message *m, const std::vector<IconPixmap> &pixmaps) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  for (const IconPixmap &p : pixmaps) {
    if (r >= 0)
      r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0)
      r = sd_bus_message_append(m, "ii", p.width, p.height);
    if (r >= 0)
      r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
    if (r >= 0)
      r = sd_bus_message_close_container(m);
  }
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  return r;
}

const std::vector<IconPixmap> kNoPixmaps;

bool wanted(const std::vector<std::string> &names, std::string_view name) {
  return names.empty() ||
         std::find(names.begin(), names.end(), name) != names.end();
}

// Reads an "as" argument.
int readStrings(sd_bus_message *m, std::vector<std::string> &out) {
  char **strv = nullptr;
  const int r = sd_bus_message_read_strv(m, &strv);
  if (r < 0)
    return r;
  for (char **s = strv; s && *s; ++s) {
    out.emplace_back(*s);
    std::free(*s);
  }
  std::free(strv);
  return 0;
}

// Reads an "ai" argument.
int readInts(sd_bus_message *m, std::vector<int> &out) {
  const void *data = nullptr;
  std::size_t size = 0;
  const int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0)
    return r;
  const auto *ints = static_cast<const std::int32_t *>(data);
  out.assign(ints, ints + size / sizeof(std::int32_t));
  return 0;
}

} // namespace

StatusNotifierItem::StatusNotifierItem(sd_bus *bus, Handlers handlers)
    : bus_(sd_bus_ref(bus)), handlers_(std::move(handlers)) {
  serviceName_ =
      "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
}

StatusNotifierItem::~StatusNotifierItem() {
  sd_bus_slot_unref(registerSlot_);
  sd_bus_slot_unref(matchSlot_);
  sd_bus_slot_unref(menuSlot_);
  sd_bus_slot_unref(itemSlot_);
  sd_bus_unref(bus_);
}

StatusNotifierItem::Start StatusNotifierItem::start(std::string &error) {
  int r = sd_bus_request_name(bus_, kTrayInstanceName, 0);
  if (r == -EEXIST)
    return Start::alreadyRunning;
  if (r < 0) {
    error = std::string("cannot take the bus name ") + kTrayInstanceName +
            ": " + std::strerror(-r);
    return Start::failed;
  }
  r = sd_bus_add_object_vtable(bus_, &itemSlot_, kItemPath, kItemInterface,
                               itemVtable(), this);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus_, &menuSlot_, kMenuPath, kMenuInterface,
                                 menuVtable(), this);
  if (r < 0) {
    error = std::string("cannot export the tray item: ") + std::strerror(-r);
    return Start::failed;
  }
  // Watch the watcher before the first registration, so a panel that
  // starts in between is not missed.
  const std::string rule =
      std::string("type='signal',sender='org.freedesktop.DBus',"
                  "path='/org/freedesktop/DBus',interface='org.freedesktop."
                  "DBus',member='NameOwnerChanged',arg0='") +
      kWatcherName + "'";
  r = sd_bus_add_match(bus_, &matchSlot_, rule.c_str(), onOwnerChanged, this);
  if (r < 0) {
    error =
        std::string("cannot watch the panel's watcher: ") + std::strerror(-r);
    return Start::failed;
  }
  r = sd_bus_request_name(bus_, serviceName_.c_str(), 0);
  if (r < 0) {
    error =
        "cannot take the bus name " + serviceName_ + ": " + std::strerror(-r);
    return Start::failed;
  }
  registerWithWatcher();
  return Start::started;
}

void StatusNotifierItem::registerWithWatcher() {
  registerSlot_ = sd_bus_slot_unref(registerSlot_);
  // Without a watcher the call fails; the owner change brings us back.
  sd_bus_call_method_async(bus_, &registerSlot_, kWatcherName, kWatcherPath,
                           kWatcherName, "RegisterStatusNotifierItem",
                           onRegistered, this, "s", serviceName_.c_str());
}

int StatusNotifierItem::onRegistered(sd_bus_message *reply, void *p,
                                     sd_bus_error *) {
  if (!sd_bus_message_is_method_error(reply, nullptr))
    ++self(p).registrations_;
  return 0;
}

int StatusNotifierItem::onOwnerChanged(sd_bus_message *m, void *p,
                                       sd_bus_error *) {
  const char *name = nullptr, *before = nullptr, *after = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0)
    return 0;
  if (name && std::strcmp(name, kWatcherName) == 0 && after && *after)
    self(p).registerWithWatcher();
  return 0;
}

void StatusNotifierItem::setState(const TrayState &state) {
  const TrayChanges c = changesBetween(state_, state);
  state_ = state;
  if (!itemSlot_)
    return;
  if (c.title)
    sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewTitle", "");
  if (c.toolTip)
    sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewToolTip", "");
  if (c.status)
    sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewStatus", "s",
                       state_.status.c_str());
  if (c.label)
    sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "XAyatanaNewLabel",
                       "ss", state_.label.c_str(), state_.labelGuide.c_str());
}

bool StatusNotifierItem::setMenu(std::vector<TrayMenuEntry> entries) {
  if (entries == menu_)
    return false;
  menu_ = std::move(entries);
  ++revision_;
  emitLayoutUpdated();
  return true;
}

void StatusNotifierItem::emitLayoutUpdated() {
  if (menuSlot_)
    sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui",
                       revision_, 0);
}

const TrayMenuEntry *StatusNotifierItem::entry(int id) const {
  for (const TrayMenuEntry &e : menu_)
    if (e.id == id)
      return &e;
  return nullptr;
}

int StatusNotifierItem::itemProperty(sd_bus *, const char *, const char *,
                                     const char *property,
                                     sd_bus_message *reply, void *p,
                                     sd_bus_error *) {
  const TrayState &s = self(p).state_;
  const std::string_view name = property;
  const auto text = [&](std::string_view v) {
    return sd_bus_message_append(reply, "s", std::string(v).c_str());
  };
  if (name == "Category")
    return text(kTrayCategory);
  if (name == "Id")
    return text(kTrayId);
  if (name == "Title")
    return text(s.title);
  if (name == "Status")
    return text(s.status);
  if (name == "WindowId")
    return sd_bus_message_append(reply, "i", 0);
  if (name == "IconName")
    return text(kTrayIconName);
  if (name == "IconPixmap")
    return appendPixmaps(reply, trayIconPixmaps());
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
    return appendPixmaps(reply, kNoPixmaps);
  if (name == "ToolTip") {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0)
      r = sd_bus_message_append(reply, "s", std::string(kTrayIconName).c_str());
    if (r >= 0)
      r = appendPixmaps(reply, kNoPixmaps);
    if (r >= 0)
      r = sd_bus_message_append(reply, "ss", s.toolTipTitle.c_str(),
                                s.toolTipText.c_str());
    if (r >= 0)
      r = sd_bus_message_close_container(reply);
    return r;
  }
  if (name == "ItemIsMenu")
    return sd_bus_message_append(reply, "b", 1);
  if (name == "Menu")
    return sd_bus_message_append(reply, "o", kMenuPath);
  if (name == "XAyatanaLabel")
    return text(s.label);
  if (name == "XAyatanaLabelGuide")
    return text(s.labelGuide);
  if (name == "XAyatanaOrderingIndex")
    return sd_bus_message_append(reply, "u", 0u);
  // IconThemePath, OverlayIconName, AttentionIconName, AttentionMovieName.
  return text("");
}

int StatusNotifierItem::ignoreCall(sd_bus_message *m, void *, sd_bus_error *) {
  return sd_bus_reply_method_return(m, "");
}

int StatusNotifierItem::menuProperty(sd_bus *, const char *, const char *,
                                     const char *property,
                                     sd_bus_message *reply, void *,
                                     sd_bus_error *) {
  const std::string_view name = property;
  if (name == "Version")
    return sd_bus_message_append(reply, "u", 3u);
  if (name == "TextDirection")
    return sd_bus_message_append(reply, "s", "ltr");
  if (name == "Status")
    return sd_bus_message_append(reply, "s", "normal");
  // IconThemePath
  return sd_bus_message_append_strv(reply, nullptr);
}

namespace {

// The properties of one entry (or of the menu itself, id 0) as a{sv}.
int appendProperties(sd_bus_message *m, const TrayMenuEntry *e,
                     const std::vector<std::string> &names) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (!e) {
    if (r >= 0 && wanted(names, "children-display"))
      r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
  } else if (e->separator) {
    if (r >= 0 && wanted(names, "type"))
      r = sd_bus_message_append(m, "{sv}", "type", "s", "separator");
  } else {
    if (r >= 0 && wanted(names, "label"))
      r = sd_bus_message_append(m, "{sv}", "label", "s",
                                menuLabel(e->label).c_str());
    if (r >= 0 && !e->enabled && wanted(names, "enabled"))
      r = sd_bus_message_append(m, "{sv}", "enabled", "b", 0);
  }
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  return r;
}

} // namespace

int StatusNotifierItem::appendEntry(sd_bus_message *m, int id,
                                    const std::vector<std::string> &names,
                                    int depth) const {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0)
    r = sd_bus_message_append(m, "i", id);
  if (r >= 0)
    r = appendProperties(m, id == 0 ? nullptr : entry(id), names);
  if (r >= 0)
    r = sd_bus_message_open_container(m, 'a', "v");
  if (id == 0 && depth != 0) {
    for (const TrayMenuEntry &e : menu_) {
      if (r >= 0)
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0)
        r = appendEntry(m, e.id, names, depth < 0 ? depth : depth - 1);
      if (r >= 0)
        r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  return r;
}

int StatusNotifierItem::getLayout(sd_bus_message *m, void *p,
                                  sd_bus_error *error) {
  const StatusNotifierItem &item = self(p);
  std::int32_t parent = 0, depth = -1;
  std::vector<std::string> names;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r >= 0)
    r = readStrings(m, names);
  if (r < 0)
    return r;
  if (parent != 0 && !item.entry(parent))
    return sd_bus_error_setf(error, "com.canonical.dbusmenu.UnknownId",
                             "no menu entry %d", parent);
  sd_bus_message *reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0)
    r = sd_bus_message_append(reply, "u", item.revision_);
  if (r >= 0)
    r = item.appendEntry(reply, parent, names, depth);
  if (r >= 0)
    r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int StatusNotifierItem::getGroupProperties(sd_bus_message *m, void *p,
                                           sd_bus_error *) {
  const StatusNotifierItem &item = self(p);
  std::vector<int> ids;
  std::vector<std::string> names;
  int r = readInts(m, ids);
  if (r >= 0)
    r = readStrings(m, names);
  if (r < 0)
    return r;
  if (ids.empty()) {
    ids.push_back(0);
    for (const TrayMenuEntry &e : item.menu_)
      ids.push_back(e.id);
  }
  sd_bus_message *reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0)
    r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (int id : ids) {
    const TrayMenuEntry *e = id == 0 ? nullptr : item.entry(id);
    if (id != 0 && !e)
      continue;
    if (r >= 0)
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0)
      r = sd_bus_message_append(reply, "i", id);
    if (r >= 0)
      r = appendProperties(reply, e, names);
    if (r >= 0)
      r = sd_bus_message_close_container(reply);
  }
  if (r >= 0)
    r = sd_bus_message_close_container(reply);
  if (r >= 0)
    r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int StatusNotifierItem::getProperty(sd_bus_message *m, void *p,
                                    sd_bus_error *error) {
  const StatusNotifierItem &item = self(p);
  std::int32_t id = 0;
  const char *name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0)
    return r;
  const TrayMenuEntry *e = id == 0 ? nullptr : item.entry(id);
  if (id != 0 && !e)
    return sd_bus_error_setf(error, "com.canonical.dbusmenu.UnknownId",
                             "no menu entry %d", id);
  const std::string_view n = name;
  if (e && !e->separator && n == "label")
    return sd_bus_reply_method_return(m, "v", "s", menuLabel(e->label).c_str());
  if (e && !e->separator && n == "enabled")
    return sd_bus_reply_method_return(m, "v", "b", e->enabled ? 1 : 0);
  if (e && e->separator && n == "type")
    return sd_bus_reply_method_return(m, "v", "s", "separator");
  if (!e && n == "children-display")
    return sd_bus_reply_method_return(m, "v", "s", "submenu");
  return sd_bus_error_setf(error, "com.canonical.dbusmenu.UnknownProperty",
                           "entry %d has no property %s", id, name);
}

int StatusNotifierItem::event(sd_bus_message *m, void *p, sd_bus_error *) {
  std::int32_t id = 0;
  const char *kind = nullptr;
  const int r = sd_bus_message_read(m, "is", &id, &kind);
  if (r < 0)
    return r;
  const bool clicked = kind && std::strcmp(kind, "clicked") == 0;
  // Answer first: the handler may end the loop (Quit).
  const int sent = sd_bus_reply_method_return(m, "");
  StatusNotifierItem &item = self(p);
  if (clicked && item.entry(id) && item.handlers_.clicked)
    item.handlers_.clicked(id);
  return sent;
}

int StatusNotifierItem::eventGroup(sd_bus_message *m, void *p, sd_bus_error *) {
  StatusNotifierItem &item = self(p);
  std::vector<int> clickedIds, unknown;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  while (r > 0) {
    r = sd_bus_message_enter_container(m, 'r', "isvu");
    if (r <= 0)
      break;
    std::int32_t id = 0;
    const char *kind = nullptr;
    r = sd_bus_message_read(m, "is", &id, &kind);
    if (r >= 0)
      r = sd_bus_message_skip(m, "vu");
    if (r >= 0)
      r = sd_bus_message_exit_container(m);
    if (r < 0)
      return r;
    if (!item.entry(id))
      unknown.push_back(id);
    else if (kind && std::strcmp(kind, "clicked") == 0)
      clickedIds.push_back(id);
    r = 1;
  }
  if (r < 0)
    return r;
  sd_bus_message *reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0)
    r = sd_bus_message_append_array(reply, 'i', unknown.data(),
                                    unknown.size() * sizeof(int));
  if (r >= 0)
    r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  for (int id : clickedIds)
    if (item.handlers_.clicked)
      item.handlers_.clicked(id);
  return r;
}

int StatusNotifierItem::aboutToShow(sd_bus_message *m, void *p,
                                    sd_bus_error *) {
  StatusNotifierItem &item = self(p);
  std::int32_t id = 0;
  const int r = sd_bus_message_read(m, "i", &id);
  if (r < 0)
    return r;
  const std::uint32_t before = item.revision_;
  if (item.handlers_.aboutToShow)
    item.handlers_.aboutToShow();
  return sd_bus_reply_method_return(m, "b", item.revision_ != before ? 1 : 0);
}

int StatusNotifierItem::aboutToShowGroup(sd_bus_message *m, void *p,
                                         sd_bus_error *) {
  StatusNotifierItem &item = self(p);
  std::vector<int> ids;
  const int r = readInts(m, ids);
  if (r < 0)
    return r;
  const std::uint32_t before = item.revision_;
  if (item.handlers_.aboutToShow)
    item.handlers_.aboutToShow();
  // Every entry hangs off the menu itself, so only it can need an update.
  std::vector<int> updates, unknown;
  for (int id : ids) {
    if (id != 0 && !item.entry(id))
      unknown.push_back(id);
    else if (id == 0 && item.revision_ != before)
      updates.push_back(id);
  }
  sd_bus_message *reply = nullptr;
  int s = sd_bus_message_new_method_return(m, &reply);
  if (s >= 0)
    s = sd_bus_message_append_array(reply, 'i', updates.data(),
                                    updates.size() * sizeof(int));
  if (s >= 0)
    s = sd_bus_message_append_array(reply, 'i', unknown.data(),
                                    unknown.size() * sizeof(int));
  if (s >= 0)
    s = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return s;
}

const sd_bus_vtable *StatusNotifierItem::itemVtable() {
  constexpr auto kConst = SD_BUS_VTABLE_PROPERTY_CONST;
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Category", "s", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("Id", "s", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("Title", "s", itemProperty, 0, 0),
      SD_BUS_PROPERTY("Status", "s", itemProperty, 0, 0),
      SD_BUS_PROPERTY("WindowId", "i", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("IconThemePath", "s", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("IconName", "s", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("IconPixmap", "a(iiay)", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("OverlayIconName", "s", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("AttentionIconName", "s", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", itemProperty, 0,
                      kConst),
      SD_BUS_PROPERTY("AttentionMovieName", "s", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemProperty, 0, 0),
      SD_BUS_PROPERTY("ItemIsMenu", "b", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("Menu", "o", itemProperty, 0, kConst),
      SD_BUS_PROPERTY("XAyatanaLabel", "s", itemProperty, 0, 0),
      SD_BUS_PROPERTY("XAyatanaLabelGuide", "s", itemProperty, 0, 0),
      SD_BUS_PROPERTY("XAyatanaOrderingIndex", "u", itemProperty, 0, kConst),
      SD_BUS_METHOD("ContextMenu", "ii", "", ignoreCall, 0),
      SD_BUS_METHOD("Activate", "ii", "", ignoreCall, 0),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", ignoreCall, 0),
      SD_BUS_METHOD("Scroll", "is", "", ignoreCall, 0),
      SD_BUS_METHOD("ProvideXdgActivationToken", "s", "", ignoreCall, 0),
      SD_BUS_SIGNAL("NewTitle", "", 0),
      SD_BUS_SIGNAL("NewIcon", "", 0),
      SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
      SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_SIGNAL("NewStatus", "s", 0),
      SD_BUS_SIGNAL("XAyatanaNewLabel", "ss", 0),
      SD_BUS_VTABLE_END};
  return vtable;
}

const sd_bus_vtable *StatusNotifierItem::menuVtable() {
  constexpr auto kConst = SD_BUS_VTABLE_PROPERTY_CONST;
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Version", "u", menuProperty, 0, kConst),
      SD_BUS_PROPERTY("TextDirection", "s", menuProperty, 0, kConst),
      SD_BUS_PROPERTY("Status", "s", menuProperty, 0, kConst),
      SD_BUS_PROPERTY("IconThemePath", "as", menuProperty, 0, kConst),
      SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, 0),
      SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})",
                    getGroupProperties, 0),
      SD_BUS_METHOD("GetProperty", "is", "v", getProperty, 0),
      SD_BUS_METHOD("Event", "isvu", "", event, 0),
      SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, 0),
      SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, 0),
      SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, 0),
      SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
      SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
      SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
      SD_BUS_VTABLE_END};
  return vtable;
}

} // namespace twk
