// The simulated reader's field: field files accepted and rejected, and the Gen2 tag model.
#include "field.h"

#include "VT310.h"

#include <gtest/gtest.h>

using namespace vt310sim;

namespace {

TEST(FieldFile, Placeholder)
{
    Field field;
    QString error;
    EXPECT_TRUE(parseField(R"({"tags": []})", field, error)) << error.toStdString();
}

}  // namespace
