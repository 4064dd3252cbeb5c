#include "display/Words.h"

#include <array>

namespace twk {
namespace {

struct Entry {
  Word word;
  std::string_view chinese;
  std::string_view english;
};

// In the order of Word; `word()` checks the order once.
constexpr Entry kWords[] = {
    {Word::load, "负载", "Load"},
    {Word::cpu, "CPU", "CPU"},
    {Word::gpu, "GPU", "GPU"},
    {Word::memory, "内存", "MEM"},
    {Word::network, "网络", "NET"},
    {Word::disk, "磁盘", "DISK"},
    {Word::power, "功耗", "PWR"},
    {Word::battery, "电池", "BAT"},
    {Word::cores, "核心", "cores"},
    {Word::efficiencyCores, "能效核", "efficiency cores"},
    {Word::performanceCores, "性能核", "performance cores"},
    {Word::cluster, "集群", "cluster"},
    {Word::efficiencyCluster, "能效集群", "Efficiency cluster"},
    {Word::performanceCluster, "性能集群", "Performance cluster"},
    {Word::of, "/", "of"},
    {Word::swap, "交换", "swap"},
    {Word::pressure, "压力", "pressure"},
    {Word::pressureNormal, "正常", "normal"},
    {Word::pressureWarning, "警告", "warning"},
    {Word::pressureCritical, "严重", "critical"},
    {Word::read, "读", "read"},
    {Word::write, "写", "write"},
    {Word::readShort, "读", "R"},
    {Word::writeShort, "写", "W"},
    {Word::download, "下载", "down"},
    {Word::upload, "上传", "up"},
    {Word::sinceBoot, "开机以来", "since boot"},
    {Word::temperatures, "温度", "Temperatures"},
    {Word::charging, "充电中", "charging"},
    {Word::onAC, "接通电源", "on AC"},
    {Word::onBattery, "使用电池", "on battery"},
    {Word::minutesLeft, "分钟剩余", "min left"},
    {Word::health, "健康度", "health"},
    {Word::cycles, "循环次数", "cycles"},
    {Word::noBattery, "无电池", "no battery"},
    {Word::addresses, "地址", "Addresses"},
    {Word::local, "本地", "local"},
    {Word::publicAddress, "公网", "public"},
    {Word::proxyDetected, "检测到代理", "proxy detected"},
    {Word::topCPU, "CPU 占用最高", "Top CPU"},
    {Word::topMemory, "内存占用最高", "Top memory"},
    {Word::total, "总计", "total"},
    {Word::system, "整机", "system"},
    {Word::dram, "内存", "DRAM"},
    {Word::am, "上午", "AM"},
    {Word::pm, "下午", "PM"},
    {Word::helperDown, "助手未运行", "helper down"},
    {Word::waiting, "等待首次采样", "waiting for the first sample"},
};

constexpr bool inOrder() {
  for (std::size_t i = 0; i < std::size(kWords); ++i)
    if (static_cast<std::size_t>(kWords[i].word) != i)
      return false;
  return std::size(kWords) == static_cast<std::size_t>(Word::waiting) + 1;
}
static_assert(inOrder(), "kWords must list every Word in declaration order");

} // namespace

std::string_view word(Word w, AppLanguage language) {
  const Entry &e = kWords[static_cast<std::size_t>(w)];
  return language == AppLanguage::english ? e.english : e.chinese;
}

} // namespace twk
