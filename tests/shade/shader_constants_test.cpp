/*
 * Checks the constant block that make_shader_constants builds by reading its raw bytes at fixed
 * offsets. The first six floats place the client rectangle and one texel within the captured
 * image, and the ten look values follow. Look values are clamped into their ranges on the way in,
 * and an image without area yields zeros in place of divisions by zero.
 */
#include "shade/shader_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "config/settings.h"

namespace corvyn::shade {
namespace {

float float_at(const ShaderConstants& k, std::size_t offset) {
    float value = 0;
    // memcpy reads the float's bytes without breaking aliasing rules, so this sees exactly what
    // sits at that offset.
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&k) + offset, sizeof value);
    return value;
}

TEST(ShaderConstants, ClientAreaInsideTheCapturedImage) {
    // Positional fields in the order exposure, contrast, saturation, vibrance, temperature, tint,
    // sharpen, vignette, bloom, tonemap; the block holds them in the same order from offset 24.
    config::ShaderParams look{0.25f, 1.2f, 0.8f, -0.3f, 0.5f, -0.1f, 0.4f, 0.6f, 0.7f, 0.9f};
    const ShaderConstants k = make_shader_constants(1296, 759, 8, 31, 1280, 720, look);
    // The bytes at the block's offsets, as the programs read them.
    const struct {
        std::size_t offset;
        float value;
    } expected[] = {
        {0, 8.0f / 1296.0f},   {4, 31.0f / 759.0f},  {8, 1280.0f / 1296.0f}, {12, 720.0f / 759.0f},
        {16, 1.0f / 1296.0f},  {20, 1.0f / 759.0f},  {24, 0.25f},           {28, 1.2f},
        {32, 0.8f},            {36, -0.3f},          {40, 0.5f},            {44, -0.1f},
        {48, 0.4f},            {52, 0.6f},           {56, 0.7f},            {60, 0.9f},
    };
    for (const auto& e : expected) EXPECT_EQ(float_at(k, e.offset), e.value) << "offset " << e.offset;
    // Spot checks of the divisions against hand-computed values.
    EXPECT_NEAR(float_at(k, 0), 0.0061728395f, 1e-9f);
    EXPECT_NEAR(float_at(k, 12), 0.94861660f, 1e-7f);
}

TEST(ShaderConstants, TheLookIsClampedOnTheWayIn) {
    // Every value is out of range or not finite. Exposure, vibrance, tint and tonemap are expected
    // capped at 1, contrast raised to 0.5, saturation and bloom raised to 0, and temperature held
    // at -1. The NaN sharpen and infinite vignette both come out as 0.5.
    config::ShaderParams wild{5.0f, 0.1f, -1.0f, 2.0f, -3.0f, 3.0f, std::nanf(""), INFINITY, -0.5f, 1.5f};
    const ShaderConstants k = make_shader_constants(100, 50, 0, 0, 100, 50, wild);
    EXPECT_EQ(k.exposure, 1.0f);
    EXPECT_EQ(k.contrast, 0.5f);
    EXPECT_EQ(k.saturation, 0.0f);
    EXPECT_EQ(k.vibrance, 1.0f);
    EXPECT_EQ(k.temperature, -1.0f);
    EXPECT_EQ(k.tint, 1.0f);
    EXPECT_EQ(k.sharpen, 0.5f);  // not finite: its fallback
    EXPECT_EQ(k.vignette, 0.5f);
    EXPECT_EQ(k.bloom, 0.0f);
    EXPECT_EQ(k.tonemap, 1.0f);
}

TEST(ShaderConstants, AnImageWithoutAreaGivesNoInfinities) {
    const ShaderConstants k = make_shader_constants(0, 0, 8, 31, 1280, 720, config::ShaderParams{});
    // All six floats that divide by the image size come out as zero for a 0x0 image.
    for (std::size_t offset = 0; offset < 24; offset += 4) EXPECT_EQ(float_at(k, offset), 0.0f) << offset;
}

}  // namespace
}  // namespace corvyn::shade
