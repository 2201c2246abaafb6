// The texts the shell shows the operator: the captions of the boxes' buttons, the progress box's
// lines and the question on quitting while work runs. One place, so a text is written once and a
// change of wording reaches every use. (The English messages of the shell's rules stay beside
// the rules that raise them.)
#pragma once

#include <QString>

namespace ax1::app_messages {

// --- The buttons of the boxes ---
inline const QString kOk = QStringLiteral("OK");
inline const QString kYes = QStringLiteral("Yes");
inline const QString kNo = QStringLiteral("No");
inline const QString kConfirm = QStringLiteral("確定");
inline const QString kCancel = QStringLiteral("取消");

// --- The progress box: its line is the step of the work, followed by one of these ---
// %1 rows done of %2.
inline const QString kStepCount = QStringLiteral("：第 %1 筆，共 %2 筆");
// %1 rows read so far (no total known).
inline const QString kRowsRead = QStringLiteral("：已讀取 %1 筆");
inline const QString kStepGoingOn = QStringLiteral("…");
// In place of the step once Cancel was asked for.
inline const QString kCancelling = QStringLiteral("正在取消…");

// --- Quitting while work runs ---
inline const QString kQuitWhileWorking = QStringLiteral("資料處理中，確定要取消並結束程式嗎？");

} // namespace ax1::app_messages
