// Test-only window report. Inert unless NEWSRIG_TEST_REPORT names a file.
//
// When set, and the program has started the report, the forms layer's
// event hook appends one line per event to that file
// ("load <form> <tag>", "unload <form> <tag>", "kept <form> <tag>" when its
// unload handler refused, "refused <form> <tag>" when a modal showing was
// asked for while it showed modally, "end <code>"), an unloading form's own
// lines follow its "unload" line, programs add snapshots ("snapshot <why>", a "form" line
// per form followed by one line per named control, then "snapshot-end
// <why>"; the line formats are in the README), and the file named by the
// report path plus ".req" is read for requests, one per line, taken once
// each, also while a modal window, a message box or another wait runs:
//   snapshot <why>     writes a snapshot of every loaded form
//   close <form>       closes the form as its close box would
//   menu <action>      triggers the menu item of that name
//   timer <name>       fires every running timer of that name once
//   <verb> <text>      a verb a program registered with OnTestRequest
#pragma once
#include <functional>
#include <string>

namespace plat {

// Sets the forms layer's event hook to this report when NEWSRIG_TEST_REPORT
// names a file; a program calls it as it starts.
void StartTestReport();

bool TestReportEnabled();
void TestReport(const std::string& line);
void TestReportForms(const std::string& why);
// The lines of one form (also written when a form unloads).
class Form;
void TestReportForm(const Form* form);

using TestRequestHandler = std::function<void(const std::string& argument)>;
void OnTestRequest(const std::string& verb, TestRequestHandler handler);
// Starts the report and watches the request file (only when the report is
// enabled).
void StartTestRequests();

}  // namespace plat
