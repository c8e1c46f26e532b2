#pragma once
// Delivery away from the central handler: on a thread of its own that holds the dispatch lock
// for the whole delivery, so that a second exception's report waits until this one is out.
#include "crash/report/delivery/ESendReport.h"

// For a delivery on a thread of its own, which runs after the raising thread went on (and freed
// its exception): the exception object (of the program's exception classes; another is left
// out), the system's record and the registers are copied, and the record the handlers are told
// of points at the copies.
void KeepExceptionForDelivery(TReportDelivery& delivery);
// With inThread, a TSendThread delivers (an end of the program asked for waits until it is done)
// and the call returns at once; otherwise the delivery runs here.
void StartReportSending(const TReportDelivery& delivery, bool inThread);
// After a delivery: the report's screenshot file is deleted, even when read-only, and a program
// that keeps failing is set to end as its options say.
void FinishReportSending(const TAttachmentSettings& settings);
