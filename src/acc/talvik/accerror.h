// The engine's one code space: 0 success, 1 to 32 engine errors, 1000 to 1004 node errors, and
// their message texts (code page 936 bytes, never converted). Functions of the engine return
// these codes; the client reads the texts in notifications and through request 1005.
#pragma once

#include <cstdint>

namespace morvi {

enum AccErrorCode : std::int32_t {
    kAccSuccess = 0,
    kAccErrNetwork = 1,
    kAccErrBaseInit = 2,
    kAccErrListServer = 3,
    kAccErrQueryNode = 4,
    kAccErrBfeService = 5,
    kAccErrOpenDriver = 6,
    kAccErrProxyConnect = 7,    // re-login gave up
    kAccErrFilterInit = 8,
    kAccErrAlreadyStopped = 9,  // stopped or stopping
    kAccErrAlreadyStarted = 10, // running or starting
    kAccErrGameRunning = 11,
    kAccErrTcpAcc = 12,
    kAccErrNoAccInfo = 13,
    kAccErrNetFilterLoad = 14,
    kAccErrSwitchMode = 15,     // acceleration mode other than 1 and 2
    kAccErrLspLoad = 16,        // LSP installation refused
    kAccErrNodeAuth = 17,       // node login failed, or no virtual IP
    kAccErrBadParam = 18,       // bad or incomplete start parameter
    kAccErrCloud = 19,          // game list request failed
    kAccErrUnauthorized = 20,   // acceleration mode 2
    kAccErrLspStart = 21,       // LSP library not ready for the proxy
    kAccErrKicked = 22,
    kAccErrRules = 23,          // the game list gave no process
    kAccErrChannelChanged = 24, // another virtual IP at re-login
    kAccErrBadState = 25,       // the state cannot change as the request needs
    kAccErrWfpStart = 26,
    kAccErrWfpLoad = 27,
    kAccErrWinAccInit = 28,
    kAccErrProcessExit = 29,
    kAccErrAccModuleComm = 30,
    kAccErrFilesMissing = 31,   // LSP installer or hook libraries missing
    kAccErrNodeConnect = 32,
    kAccErrNodeUnavailable = 1000,
    kAccErrNodeMaxLinks = 1001,
    kAccErrNodeOtherLogin = 1002,
    kAccErrNodeGameMode = 1003,
    kAccErrNodeNoTime = 1004,
    kAccErrNodeOther = 1500,    // a node answer code from 1 to 999 or below 0
};

// The code's text, static for the life of the process: the table's text, "中心未知错误" for any
// other code above 1000, "未知错误" for every remaining one. The text of 4 keeps its "{0}".
const char* AccErrorText(std::int32_t code);

}  // namespace morvi
