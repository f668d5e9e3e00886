// Snapshots of a rig's server taken on request from its window report.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "reportlines.h"
#include "serverrig.h"

// The lines of the snapshot `why` (asked for now), "" when none came.
inline std::string RigSnapshotText(ts::ServerRig& rig, const std::string& why) {
  const std::string report = rig.extraEnv.at("NEWSRIG_TEST_REPORT");
  rig.Request("snapshot " + why);
  if (!ts::WaitFor([&] { return ts::ReadFile(report).find("snapshot-end " + why + "\n") != std::string::npos; },
                   30000))
    return "";
  const std::string all = ts::ReadFile(report);
  const size_t from = all.find("snapshot " + why + "\n");
  return all.substr(from, all.find("snapshot-end " + why + "\n") - from);
}

// Its control lines.
inline std::vector<ts::ReportLine> RigSnapshot(ts::ServerRig& rig, const std::string& why) {
  std::istringstream in(RigSnapshotText(rig, why));
  std::vector<ts::ReportLine> lines;
  for (std::string line; std::getline(in, line);) {
    ts::ReportLine r = ts::ParseReportLine(line);
    if (!r.kind.empty()) lines.push_back(r);
  }
  return lines;
}

// The control of that name, nullptr when none.
inline const ts::ReportLine* ReportControl(const std::vector<ts::ReportLine>& lines, const std::string& name) {
  for (const ts::ReportLine& r : lines)
    if (r.name == name) return &r;
  return nullptr;
}
