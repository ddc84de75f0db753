// The colour look over one captured frame. Compiled ahead of time as ps_5_0. The constants are
// the program's only per-frame input besides the frame; they arrive already in range.

cbuffer Params : register(b0) {
    float4 rect;   // client area inside the captured image: origin xy, size zw (texture coordinates)
    float2 texel;  // one source pixel
    float exposure;
    float contrast;
    float saturation;
    float vibrance;
    float temperature;
    float tint;
    float sharpen;
    float vignette;
    float bloom;
    float tonemap;
};

Texture2D<float4> src : register(t0);
SamplerState samp : register(s0);

// Tap i: 6 * (1 + i mod 3) pixels at 30 * i degrees, y pointing down.
static const float2 kBloomTaps[12] = {
    float2(6.0, 0.0), float2(10.3923048, 6.0), float2(9.0, 15.5884573),
    float2(0.0, 6.0), float2(-6.0, 10.3923048), float2(-15.5884573, 9.0),
    float2(-6.0, 0.0), float2(-10.3923048, -6.0), float2(-9.0, -15.5884573),
    float2(0.0, -6.0), float2(6.0, -10.3923048), float2(15.5884573, -9.0)
};

float3 tonemapCurve(float3 x) {
    return x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
}

float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    float2 s = uv * rect.zw + rect.xy;
    float3 c = src.SampleLevel(samp, s, 0).rgb;

    [branch] if (sharpen > 0.0) {
        float3 n = src.SampleLevel(samp, s + float2(texel.x, 0.0), 0).rgb
                 + src.SampleLevel(samp, s - float2(texel.x, 0.0), 0).rgb
                 + src.SampleLevel(samp, s + float2(0.0, texel.y), 0).rgb
                 + src.SampleLevel(samp, s - float2(0.0, texel.y), 0).rgb;
        c = saturate(c + (c - n * 0.25) * (sharpen * 1.5));
    }

    [branch] if (bloom > 0.0) {
        float3 sum = 0.0;
        [unroll] for (int i = 0; i < 12; ++i) {
            float2 p = s + texel * kBloomTaps[i];
            sum += max(src.SampleLevel(samp, p, 0).rgb - 0.6, 0.0);
        }
        c = c + sum * (bloom * 0.20833334);
    }

    c = c * exp2(exposure);

    c *= float3(1.0 + 0.12 * temperature + 0.04 * tint,
                1.0 - 0.08 * tint,
                1.0 - 0.12 * temperature + 0.04 * tint);

    [branch] if (tonemap > 0.0) {
        c = c + tonemap * (tonemapCurve(c) - c);
    }

    c = (c - 0.5) * contrast + 0.5;

    float l = dot(c, float3(0.2126, 0.7152, 0.0722));
    float3 d = (c - l) * saturation;
    float3 sat = l + d;
    float k = saturate(max(sat.r, max(sat.g, sat.b)) - min(sat.r, min(sat.g, sat.b)));
    c = l + d * (1.0 + vibrance * (1.0 - k));

    float2 q2 = (uv - 0.5) * (uv - 0.5);
    float f = 1.0 - vignette * min(2.2 * (q2.x + q2.y), 1.0);

    return float4(saturate(c * f), 1.0);
}
