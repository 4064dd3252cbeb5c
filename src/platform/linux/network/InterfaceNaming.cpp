#include "platform/linux/network/InterfaceNaming.h"

#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <algorithm>
#include <climits>
#include <set>
#include <system_error>
#include <tuple>

namespace twk {
namespace {

constexpr std::string_view kModelPrefixes[] = {"en", "utun", "ipsec"};

// "en0", "utun12", "ipsec3": a model prefix followed by digits only.
bool hasModelForm(std::string_view name) {
  for (std::string_view prefix : kModelPrefixes) {
    if (name.starts_with(prefix) && name.size() > prefix.size() &&
        parseWhole<std::uint64_t>(name.substr(prefix.size())))
      return true;
  }
  return false;
}

std::string_view aliasPrefix(InterfaceKind kind) {
  switch (kind) {
  case InterfaceKind::physical:
    return "en";
  case InterfaceKind::tunnel:
    return "utun";
  case InterfaceKind::ipsec:
    return "ipsec";
  case InterfaceKind::other:
    break;
  }
  return {};
}

bool linkExists(const std::filesystem::path &path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool hasUeventLine(const std::filesystem::path &uevent,
                   std::string_view wanted) {
  const auto text = readFile(uevent, 64 * 1024);
  if (!text)
    return false;
  std::string_view rest = *text;
  while (!rest.empty())
    if (text::trim(text::nextLine(rest)) == wanted)
      return true;
  return false;
}

// Route flags: the route is up (RTF_UP).
constexpr std::uint64_t kRouteUp = 0x1;

} // namespace

InterfaceNameMap
presentedInterfaceNames(const std::vector<KernelInterface> &interfaces,
                        std::string_view defaultRoute) {
  InterfaceNameMap names;
  std::set<std::string, std::less<>> taken;
  for (const KernelInterface &i : interfaces)
    taken.insert(i.name);

  std::vector<const KernelInterface *> renamed;
  for (const KernelInterface &i : interfaces) {
    names.emplace(i.name, i.name);
    if (!aliasPrefix(i.kind).empty() && !hasModelForm(i.name))
      renamed.push_back(&i);
  }
  const auto order = [&](const KernelInterface *i) {
    return std::tuple(i->kind != InterfaceKind::physical ||
                          i->name != defaultRoute,
                      i->index.value_or(INT64_MAX), std::string_view(i->name));
  };
  std::stable_sort(renamed.begin(), renamed.end(),
                   [&](const KernelInterface *a, const KernelInterface *b) {
                     return order(a) < order(b);
                   });

  std::map<InterfaceKind, unsigned> next;
  for (const KernelInterface *i : renamed) {
    const std::string_view prefix = aliasPrefix(i->kind);
    std::string alias;
    do
      alias = std::string(prefix) + std::to_string(next[i->kind]++);
    while (taken.contains(alias));
    taken.insert(alias);
    names[i->name] = std::move(alias);
  }
  return names;
}

std::optional<std::string> defaultRouteInterface(std::string_view routeText) {
  std::optional<std::string> best;
  std::uint64_t bestMetric = 0;
  text::nextLine(routeText); // the heading
  while (!routeText.empty()) {
    std::string_view line = text::nextLine(routeText);
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    std::string_view field[8];
    for (auto &f : field)
      f = text::nextField(line);
    const auto destination = parseWhole<std::uint64_t>(field[1], 16);
    const auto flags = parseWhole<std::uint64_t>(field[3], 16);
    const auto metric = parseWhole<std::uint64_t>(field[6]);
    const auto mask = parseWhole<std::uint64_t>(field[7], 16);
    if (field[0].empty() || !destination || !flags || !metric || !mask)
      continue;
    if (*destination != 0 || *mask != 0 || (*flags & kRouteUp) == 0)
      continue;
    if (!best || *metric < bestMetric) {
      best = std::string(field[0]);
      bestMetric = *metric;
    }
  }
  return best;
}

std::string_view presentedName(const InterfaceNameMap &names,
                               std::string_view kernelName) {
  const auto it = names.find(kernelName);
  return it != names.end() ? std::string_view(it->second) : kernelName;
}

InterfaceNaming::InterfaceNaming(SystemRoots roots)
    : roots_(std::move(roots)),
      names_(std::make_shared<const InterfaceNameMap>()) {}

std::vector<KernelInterface>
InterfaceNaming::readInterfaces(const std::vector<std::string> &names) const {
  const auto net = roots_.sysPath("class/net");
  std::vector<KernelInterface> interfaces;
  for (const std::string &name : names) {
    const auto dir = net / name;
    KernelInterface i{.name = name,
                      .index = readIntegerAttribute(dir / "ifindex"),
                      .kind = InterfaceKind::other};
    const std::string_view n = name;
    if (linkExists(dir / "tun_flags") ||
        hasUeventLine(dir / "uevent", "DEVTYPE=wireguard"))
      i.kind = InterfaceKind::tunnel;
    else if (n.starts_with("xfrm") || n.starts_with("vti"))
      i.kind = InterfaceKind::ipsec;
    else if (linkExists(dir / "device"))
      i.kind = InterfaceKind::physical;
    interfaces.push_back(std::move(i));
  }
  return interfaces;
}

std::shared_ptr<const InterfaceNameMap> InterfaceNaming::names() const {
  std::vector<std::string> current = listDirectory(roots_.sysPath("class/net"));
  std::sort(current.begin(), current.end());
  const std::lock_guard lock(mutex_);
  if (seen_ && *seen_ == current)
    return names_;
  const auto route = readFile(roots_.procPath("net/route"), 1u << 20);
  const auto defaultRoute =
      route ? defaultRouteInterface(*route) : std::nullopt;
  names_ = std::make_shared<const InterfaceNameMap>(presentedInterfaceNames(
      readInterfaces(current), defaultRoute.value_or("")));
  seen_ = std::move(current);
  return names_;
}

} // namespace twk
