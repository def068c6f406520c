// doc/summary.schema.json against the settings table it documents.
#include "setup/run_parameters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace {

// Every key of the table is in the schema's settings with its type and its
// range, and the schema has no other: a key or range changed in one place
// only fails here.
TEST(SummarySchema, SettingsMatchTheTableOfKeys)
{
    std::ifstream file(std::string(OMBRILA_TEST_DATA) + "/../../doc/summary.schema.json");
    ASSERT_TRUE(file.good());
    const nlohmann::json schema = nlohmann::json::parse(file);
    const nlohmann::json& settings = schema["$defs"]["settings"];
    const nlohmann::json& properties = settings["properties"];
    EXPECT_EQ(parameter_keys().size(), properties.size());
    EXPECT_EQ(parameter_keys().size(), settings["required"].size());
    for (const ParameterKey& key : parameter_keys()) {
        ASSERT_TRUE(properties.contains(key.name)) << key.name;
        const nlohmann::json& property = properties[key.name];
        switch (key.kind) {
        case ParameterKind::text:
            EXPECT_EQ("string", property["type"]) << key.name;
            break;
        case ParameterKind::boolean:
            EXPECT_EQ("boolean", property["type"]) << key.name;
            break;
        case ParameterKind::refine_mode:
            EXPECT_EQ((nlohmann::json{"off", "outline", "free"}), property["enum"]) << key.name;
            break;
        case ParameterKind::real_list:
            EXPECT_EQ("array", property["type"]) << key.name;
            EXPECT_EQ("number", property["items"]["type"]) << key.name;
            break;
        case ParameterKind::whole:
        case ParameterKind::real:
            EXPECT_EQ(key.kind == ParameterKind::whole ? "integer" : "number", property["type"]) << key.name;
            EXPECT_EQ(key.low, property["minimum"].get<double>()) << key.name;
            EXPECT_EQ(key.high, property["maximum"].get<double>()) << key.name;
            break;
        }
    }
}

} // namespace
