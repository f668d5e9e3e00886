#include "testreport.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMdiSubWindow>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "forms.h"

namespace plat {

namespace {

std::string ReportPath() {
  const char* p = std::getenv("NEWSRIG_TEST_REPORT");
  return p && *p ? p : "";
}

std::map<std::string, TestRequestHandler>& Handlers() {
  static std::map<std::string, TestRequestHandler> h;
  return h;
}

std::string OneLine(std::string s) {
  for (auto& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// The form a control belongs to: its nearest form ancestor.
const Form* OwnerForm(const QObject* o) {
  for (const QObject* p = o->parent(); p; p = p->parent())
    if (auto* f = qobject_cast<const Form*>(p)) return f;
  return nullptr;
}

void RunRequest(const std::string& line) {
  auto sp = line.find(' ');
  std::string verb = line.substr(0, sp);
  std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
  if (verb == "snapshot") {
    TestReportForms(arg);
  } else if (verb == "close") {
    for (Form* f : LoadedForms())
      if (f->Name() == arg) {
        if (f->SubWindow()) f->SubWindow()->close();
        else f->close();
        break;
      }
  } else if (verb == "timer") {
    // One interval of every running timer of that name has passed.
    for (Form* f : LoadedForms())
      for (QTimer* t : f->findChildren<QTimer*>(QString::fromStdString(arg)))
        if (t->isActive() && OwnerForm(t) == f) QMetaObject::invokeMethod(t, "timeout");
  } else if (verb == "menu") {
    for (Form* f : LoadedForms())
      if (auto* a = f->findChild<QAction*>(QString::fromStdString(arg))) {
        a->trigger();
        break;
      }
  } else if (auto it = Handlers().find(verb); it != Handlers().end()) {
    it->second(arg);
  }
}

}  // namespace

bool TestReportEnabled() { return !ReportPath().empty(); }

void TestReport(const std::string& line) {
  std::string path = ReportPath();
  if (path.empty()) return;
  std::ofstream(path, std::ios::binary | std::ios::app) << OneLine(line) << "\n";
}

void TestReportForms(const std::string& why) {
  if (!TestReportEnabled()) return;
  TestReport("snapshot " + why);
  for (Form* f : LoadedForms()) TestReportForm(f);
  TestReport("snapshot-end " + why);
}

void TestReportForm(const Form* f) {
  if (!TestReportEnabled()) return;
  std::string id = f->Name() + "[" + f->Tag() + "]";
  TestReport("form " + id + " visible=" + (f->Visible() ? "1" : "0") +
             " left=" + std::to_string(f->Left()) + " top=" + std::to_string(f->Top()) +
             " width=" + std::to_string(f->Width()) + " height=" + std::to_string(f->Height()) +
             " scalewidth=" + std::to_string(f->ScaleWidth()) +
             " scaleheight=" + std::to_string(f->ScaleHeight()) + " caption=" + f->Caption());
  for (QLabel* l : f->findChildren<QLabel*>()) {
    if (l->objectName().isEmpty() || OwnerForm(l) != f) continue;
    std::string n = l->objectName().toStdString();
    if (!l->pixmap().isNull())
      TestReport("picture " + id + " " + n + " " + std::to_string(l->pixmap().width()) + "x" +
                 std::to_string(l->pixmap().height()));
    else
      TestReport("label " + id + " " + n + "=" + GetText(l));
  }
  for (QAbstractButton* b : f->findChildren<QAbstractButton*>())
    if (!b->objectName().isEmpty() && OwnerForm(b) == f)
      TestReport("button " + id + " " + b->objectName().toStdString() + "=" + GetText(b));
  for (QAction* a : f->findChildren<QAction*>())
    if (!a->objectName().isEmpty() && OwnerForm(a) == f)
      TestReport("action " + id + " " + a->objectName().toStdString() + "=" +
                 a->text().toStdString());
}

void OnTestRequest(const std::string& verb, TestRequestHandler handler) {
  Handlers()[verb] = std::move(handler);
}

void StartTestRequests() {
  std::string path = ReportPath();
  if (path.empty()) return;
  static bool started = false;
  if (started) return;
  started = true;
  auto* timer = new QTimer();
  auto offset = std::make_shared<std::streamoff>(0);
  QObject::connect(timer, &QTimer::timeout, [path, offset] {
    std::ifstream in(path + ".req", std::ios::binary);
    if (!in) return;
    in.seekg(*offset);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      *offset = in.tellg();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) RunRequest(line);
    }
  });
  timer->start(100);
}

}  // namespace plat
