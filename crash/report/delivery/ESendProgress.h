#pragma once
// The send-progress dialog VD_SERVER: status text and progress bar of a delivery, shown from a
// thread of its own while the delivery blocks in its sockets (or modeless on the raising thread
// when the handler runs there).
struct TReportDelivery;

// Shows the dialog when the options ask for it, the program has windows and no exception dialog
// failed; returns once it is up (or after a bounded wait: delivery never waits without a limit).
void StartSendProgress(const TReportDelivery& delivery, bool topMost);
