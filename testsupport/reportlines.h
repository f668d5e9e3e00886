// Reading the window report's control lines:
//   <kind> <form>[<tag>] <name> rect=x,y,w,h enabled=0|1 visible=0|1 [key=value ...] [text=<rest of line>]
// and the entry lines of lists, tab strips and grids (tabs and cells with
// their rectangle on the screen, 0,0,0,0 when not shown):
//   entry <form>[<tag>] <name> <index>=<text>
//   tab <form>[<tag>] <name> rect=x,y,w,h <index>=<text>
//   cell <form>[<tag>] <name> rect=x,y,w,h <row>,<col>=<text>
// An entry line's "index" is <index> or <row>,<col>; Row() and Col() read
// a cell's.
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ts {

struct ReportLine {
  std::string kind, form, name;  // form as "<form>[<tag>]"
  std::map<std::string, std::string> values;  // rect, enabled, ..., text
  bool has(const std::string& key) const { return values.count(key) != 0; }
  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? "" : it->second;
  }
  int Int(const std::string& key) const { return has(key) ? std::stoi(values.at(key)) : 0; }
  int Row() const { return std::stoi((*this)["index"]); }
  int Col() const {
    std::string i = (*this)["index"];
    return std::stoi(i.substr(i.find(',') + 1));
  }
  // Centre of the rectangle, for a mouse click.
  int CentreX() const { return Rect(0) + Rect(2) / 2; }
  int CentreY() const { return Rect(1) + Rect(3) / 2; }
  int Rect(int i) const {
    std::istringstream in((*this)["rect"]);
    std::string part;
    for (int k = 0; std::getline(in, part, ','); ++k)
      if (k == i) return std::stoi(part);
    return 0;
  }
};

// One control line; kind is empty when the line is not one.
inline ReportLine ParseReportLine(const std::string& line) {
  ReportLine r;
  std::istringstream in(line);
  in >> r.kind >> r.form >> r.name;
  if (r.name.empty() || r.form.find('[') == std::string::npos) return {};
  if (r.kind == "entry" || r.kind == "tab" || r.kind == "cell") {
    size_t at = r.kind.size() + r.form.size() + r.name.size() + 3;
    if (at > line.size()) return {};
    if (line.compare(at, 5, "rect=") == 0) {
      auto sp = line.find(' ', at);
      if (sp == std::string::npos) return {};
      r.values["rect"] = line.substr(at + 5, sp - at - 5);
      at = sp + 1;
    }
    auto eq = line.find('=', at);
    if (eq == std::string::npos) return {};
    r.values["index"] = line.substr(at, eq - at);
    r.values["text"] = line.substr(eq + 1);
    return r;
  }
  std::string rest = line.substr(r.kind.size() + r.form.size() + r.name.size() + 2);
  auto text = rest.find(" text=");
  if (text != std::string::npos) {
    r.values["text"] = rest.substr(text + 6);
    rest = rest.substr(0, text);
  }
  std::istringstream kv(rest);
  for (std::string item; kv >> item;)
    if (auto eq = item.find('='); eq != std::string::npos) r.values[item.substr(0, eq)] = item.substr(eq + 1);
  if (!r.has("rect")) return {};
  return r;
}

// The lines of the last snapshot `why` in a report, by "<window> <control>"
// (entry, tab and cell lines go into their control's values as "entry 0",
// "tab 1", "cell 2,3"), and each window's form line by "form <window>" (the
// whole line under "line"). Empty when the report holds no such snapshot.
inline std::map<std::string, ReportLine> SnapshotLines(const std::string& report, const std::string& why) {
  std::map<std::string, ReportLine> out;
  const size_t at = report.rfind("snapshot " + why + "\n");
  if (at == std::string::npos) return out;
  std::istringstream in(report.substr(at));
  for (std::string l; std::getline(in, l) && l != "snapshot-end " + why;) {
    if (l.rfind("form ", 0) == 0) {
      const std::string id = l.substr(5, l.find(' ', 5) - 5);
      out["form " + id.substr(0, id.find('['))].values["line"] = l;
      continue;
    }
    ReportLine r = ParseReportLine(l);
    if (r.kind.empty()) continue;
    const std::string key = r.form.substr(0, r.form.find('[')) + " " + r.name;
    if (r.kind == "entry" || r.kind == "tab" || r.kind == "cell") {
      out[key].values[r.kind + " " + r["index"]] = r["text"];
      out[r.kind + " " + key + " " + r["index"]] = r;  // whole, with its rect
    } else
      out[key] = r;
  }
  return out;
}

}  // namespace ts
