// The component's default workers, kept out of ZipKeeper.cpp so that the component's frame does
// not depend on the workers that depend on it: engine operations go through the zip engine
// library, listing through the in-process lister.
#include "zip/ZKDllOpr.h"
#include "zip/ZKLister.h"
#include "zip/ZipKeeper.h"

TZKOprMaker TCustomZipKeeper::MakeOprWorker = MakeDLLOpr;
TZKListerMaker TCustomZipKeeper::MakeListerWorker = [](TCustomZipKeeper& zip) {
  return std::unique_ptr<TZKListerWork>(std::make_unique<TZKLister>(zip));
};
