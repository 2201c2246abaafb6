// The texts of the program's own language that the window shows the operator in its boxes: the
// questions before a delete and before leaving or reading again with something unsaved, the
// save's outcome, and the find's prompt and answer. One place, so a text is written once and a
// change of wording reaches every use. (The captions of Form1's controls stay with their places
// in form1_controls.cpp; the English messages of the controls' rules beside the rules.)
#pragma once

#include <QString>

namespace ax1::ui_messages {

// --- Commands ---
inline const QString kDeleteRow = QStringLiteral("確定要刪除此筆資料嗎？");
// The trailing blank is part of both texts.
inline const QString kSaveFailed = QStringLiteral("存檔失敗 ");
inline const QString kSaveCancelled = QStringLiteral("存檔已取消，未寫入任何資料 ");
// The save whose outcome the last click could not find out turned out written.
inline const QString kEarlierSaveWritten =
    QStringLiteral("前次結果不明的存檔已確認寫入資料庫，那些修改不會再寫入一次。");
inline const QString kLeaveUnsaved = QStringLiteral("資料尚未存檔，確定要離開嗎？");
inline const QString kRefreshUnsaved = QStringLiteral("資料尚未存檔，確定要重新讀取嗎？");

// --- Find ---
inline const QString kFindOrderPrompt = QStringLiteral("訂製號碼：");
// %1: the order number asked for.
inline const QString kNoSuchOrder = QStringLiteral("找不到訂製號碼 %1 的資料");

} // namespace ax1::ui_messages
