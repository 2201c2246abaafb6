// The texts of the program's own language that the data layer shows the operator: the steps of
// long work in its progress box, what a cancel says, and the save's refusals. One place, so a
// text is written once and a change of wording reaches every use. (The English messages of the
// components' rules stay beside the rules that raise them.)
#pragma once

namespace ax1::messages {

// --- Connecting and transactions ---
inline constexpr const char* kConnecting = "正在連線到資料庫"; // followed by the data source's name
inline constexpr const char* kConnectCancelled = "連線已取消";
inline constexpr const char* kServerUnreachable = "無法連線到資料庫伺服器。";
inline constexpr const char* kBeginningTransaction = "正在開始交易";
inline constexpr const char* kCommitting = "正在確認交易";
inline constexpr const char* kRollingBack = "正在復原交易";
inline constexpr const char* kTransactionCancelled = "交易已取消";

// --- Reading rows ---
inline constexpr const char* kReading = "正在讀取資料";
inline constexpr const char* kReadingCancelled = "讀取資料已取消";
inline constexpr const char* kRowsStillRead = "資料仍在讀取中，此動作已取消";

// --- Saving ---
inline constexpr const char* kSaving = "正在存檔";
inline constexpr const char* kSavingCancelled = "存檔已取消";
// "<key's display name> <key value> 的資料已被其他使用者<what>"
inline constexpr const char* kChangedByAnother = "%s %s 的資料已被其他使用者%s";
inline constexpr const char* kDeletedOrModified = "刪除或修改";
inline constexpr const char* kModified = "修改";
// A row whose key is null cannot be found again: "<key's display name>" twice.
inline constexpr const char* kKeyIsNull =
    "沒有%s的資料無法修改或刪除，因為存檔是以%s找出要寫入的資料";

} // namespace ax1::messages
