// What the tray item shows: its title, label, status and tooltip for one
// snapshot document or for a helper it cannot reach, and the entries of its
// menu. Plain values; the bus side only publishes them.
#pragma once

#include "display/MenuBarSegments.h"
#include "display/SnapshotDocument.h"
#include "settings/SettingsStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// The two texts the item takes from the status line's formatting.
struct TrayTexts {
  std::string statusLine; // the title and the label beside the icon
  std::string popover;    // the tooltip's body
};

inline constexpr std::string_view kTrayId = "twkhelper";
inline constexpr std::string_view kTrayCategory = "Hardware";
// A themed icon every common icon theme has; the pixmap stands in for it
// where the theme lacks it.
inline constexpr std::string_view kTrayIconName = "utilities-system-monitor";
// A load index above this asks for the user's attention: where the status
// line's segments turn urgent.
inline constexpr double kAttentionLoad = kUrgentLoad;

struct TrayState {
  std::string title;
  std::string label;
  // The widest text the label takes in its current form, so a panel can
  // keep its width while the figures change.
  std::string labelGuide;
  std::string status; // "Active" or "NeedsAttention"
  std::string toolTipTitle;
  std::string toolTipText;
  bool helperUp = false;
  bool operator==(const TrayState &) const = default;
};

TrayState presentSnapshot(const TrayTexts &texts, double loadIndex);
// The helper could not be reached or did not answer as it should; `reason`
// says why, for a person.
TrayState presentUnreachable(std::string_view reason, AppLanguage language);
// The helper answers but has not sampled yet.
TrayState presentStarting(AppLanguage language);

// Which of the item's change signals an update from `before` to `after`
// must emit.
struct TrayChanges {
  bool title = false;
  bool toolTip = false;
  bool status = false;
  bool label = false;
  bool any() const { return title || toolTip || status || label; }
};
TrayChanges changesBetween(const TrayState &before, const TrayState &after);

// The label's guide: every digit turned into a 0.
std::string labelGuideFor(std::string_view label);

// The menu's entries, by stable id (0 is the menu itself).
enum TrayMenuId : int {
  kMenuOpenDashboard = 1,
  kMenuCopyDiagnostics = 2,
  kMenuQuit = 3,
  kMenuNote = 4,
  kMenuCpuHeader = 10,
  kMenuMemoryHeader = 11,
  kMenuFirstSeparator = 20,
  kMenuFirstCpuRow = 100,
  kMenuFirstMemoryRow = 200,
};

struct TrayMenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
  bool operator==(const TrayMenuEntry &) const = default;
};

struct TrayMenuInputs {
  std::vector<std::string> cpuRows;
  std::vector<std::string> memoryRows;
  bool helperUp = false;
  AppLanguage language = AppLanguage::english;
  bool dashboard = false; // the helper serves the dashboard
  // The outcome of the last "Copy diagnostics", shown under it; empty: none.
  std::string note;
};
std::vector<TrayMenuEntry> trayMenu(const TrayMenuInputs &inputs);

// The first `count` rows of a ranking as menu text: "name  value".
std::vector<std::string> processRows(const SnapshotDocument &d,
                                     std::size_t category, std::int64_t count);

} // namespace twk
