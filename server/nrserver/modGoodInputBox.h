// Asks the operator for one line of text in the input box while every other
// window and feed goes on.
#pragma once
#include <cstdint>
#include <string>

namespace plat {
class Form;
}

// Shows the box and waits for the answer. True when cancelled (`result`
// ""), false when confirmed (`result` the text as typed, maybe empty).
// maxLength limits typing only (0: no limit). `callerForm`, when given, is
// shown again afterwards. A request that another request takes over while
// it waits ends as cancelled.
bool GoodInputBox(const std::string& prompt, const std::string& title, const std::string& defaultText,
                  int32_t maxLength, std::string& result, plat::Form* callerForm);
// The number the box's next request gets, so that its caller can end it.
uint64_t NextInputBoxRequest();
// Ends the request `request` as cancelled when it still waits.
void CancelInputBox(uint64_t request);
