#include "tray/TrayPresenter.h"

#include "display/Popover.h"
#include "display/Words.h"

#include <algorithm>
#include <cmath>

namespace twk {
namespace {

constexpr std::string_view kProduct = "TWKHelper";

TrayMenuEntry row(int id, std::string label) {
  return {id, std::move(label), /*enabled=*/false, /*separator=*/false};
}

TrayMenuEntry separator(int n) {
  return {kMenuFirstSeparator + n, "", true, true};
}

} // namespace

std::string labelGuideFor(std::string_view label) {
  std::string guide(label);
  std::replace_if(
      guide.begin(), guide.end(), [](char c) { return c >= '1' && c <= '9'; },
      '0');
  return guide;
}

TrayState presentSnapshot(const TrayTexts &texts, double loadIndex) {
  TrayState s;
  s.title = texts.statusLine;
  s.label = texts.statusLine;
  s.labelGuide = labelGuideFor(s.label);
  // A load index that is not a number never asks for attention.
  s.status = std::isfinite(loadIndex) && loadIndex > kAttentionLoad
                 ? "NeedsAttention"
                 : "Active";
  s.toolTipTitle = std::string(kProduct);
  s.toolTipText = texts.popover;
  s.helperUp = true;
  return s;
}

TrayState presentUnreachable(std::string_view reason, AppLanguage language) {
  TrayState s;
  s.title = std::string(kProduct) + ": " +
            std::string(word(Word::helperDown, language));
  s.label = std::string(kAbsent);
  s.labelGuide = s.label;
  s.status = "Active";
  s.toolTipTitle = s.title;
  s.toolTipText = std::string(reason) + "\nRetrying by itself.";
  return s;
}

TrayState presentStarting(AppLanguage language) {
  TrayState s;
  s.title =
      std::string(kProduct) + ": " + std::string(word(Word::waiting, language));
  s.label = "…";
  s.labelGuide = s.label;
  s.status = "Active";
  s.toolTipTitle = std::string(kProduct);
  s.toolTipText = "The helper has not sampled yet.";
  s.helperUp = true;
  return s;
}

TrayChanges changesBetween(const TrayState &before, const TrayState &after) {
  TrayChanges c;
  c.title = before.title != after.title;
  c.toolTip = before.toolTipTitle != after.toolTipTitle ||
              before.toolTipText != after.toolTipText;
  c.status = before.status != after.status;
  c.label =
      before.label != after.label || before.labelGuide != after.labelGuide;
  return c;
}

std::vector<TrayMenuEntry> trayMenu(const TrayMenuInputs &in) {
  std::vector<TrayMenuEntry> menu;
  int separators = 0;
  if (!in.helperUp) {
    menu.push_back(
        row(kMenuCpuHeader, "No figures: the helper is not reachable"));
  } else {
    const auto section = [&](int headerId, std::string title, int firstRow,
                             const std::vector<std::string> &rows) {
      menu.push_back(row(headerId, std::move(title)));
      if (rows.empty())
        menu.push_back(row(firstRow, "  " + std::string(kAbsent)));
      for (std::size_t i = 0; i < rows.size(); ++i)
        menu.push_back(row(firstRow + static_cast<int>(i), "  " + rows[i]));
    };
    section(kMenuCpuHeader, std::string(word(Word::topCPU, in.language)),
            kMenuFirstCpuRow, in.cpuRows);
    menu.push_back(separator(separators++));
    section(kMenuMemoryHeader, std::string(word(Word::topMemory, in.language)),
            kMenuFirstMemoryRow, in.memoryRows);
  }
  menu.push_back(separator(separators++));
  if (in.dashboard && in.helperUp)
    menu.push_back({kMenuOpenDashboard, "Open dashboard", true, false});
  menu.push_back(
      {kMenuCopyDiagnostics, "Copy diagnostics", in.helperUp, false});
  if (!in.note.empty())
    menu.push_back(row(kMenuNote, in.note));
  menu.push_back(separator(separators++));
  menu.push_back({kMenuQuit, "Quit", true, false});
  return menu;
}

std::vector<std::string> processRows(const SnapshotDocument &d,
                                     std::size_t category, std::int64_t count) {
  std::vector<std::string> rows;
  if (category >= d.processes.size() || count <= 0)
    return rows;
  const auto &ranking = d.processes[category];
  const std::size_t n =
      std::min(ranking.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back(ranking[i].name + "  " +
                   processValueText(category, ranking[i].value));
  return rows;
}

} // namespace twk
