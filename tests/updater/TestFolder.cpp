#include "TestFolder.h"

#include <gtest/gtest.h>

std::string PastaDeTeste() { return testsupport::FreshFolder(std::string("C:\\UpdaterTests")); }

namespace {
// The scratch folder goes when the tests end, so the Wine drive keeps no trace of them.
class TLimpeza : public ::testing::Environment {
public:
  void TearDown() override { RemoveTree(std::string("C:\\UpdaterTests")); }
};
const auto* const kLimpeza = ::testing::AddGlobalTestEnvironment(new TLimpeza);
}  // namespace
