// Full-screen triangle from three vertices, no vertex buffer. Compiled ahead of time as vs_5_0.

struct VsOut {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
};

VsOut main(uint id : SV_VertexID) {
    VsOut o;
    float u = (float)((id & 1) << 1);
    float w = (float)(id & 2);
    o.uv = float2(u, w);
    o.pos = float4(2.0 * u - 1.0, 1.0 - 2.0 * w, 0.0, 1.0);
    return o;
}
