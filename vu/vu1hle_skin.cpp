// vnSkin: the character batches of the first game image, skinned with one or two bones per vertex,
// projected, lit, fogged, tested against the guard band and for winding, and kicked as one path-1
// packet whose exact screen positions are announced to the GS. A batch is decided whole before
// anything is written; any batch outside the modelled case goes to the generated twin untouched.
#include <atomic>
#include <cmath>
#include <cstring>

#include "gs/gs.h"
#include "gs/gs_types.h"
#include "runtime/ps2_env.h"
#include "vu/vu1hle_support.h"
#include "vu/vu1hle_table.h"

namespace vu1hle {
namespace {

// Sizes the local arrays. With 26 vertices the packet ends at t + 190, just below the clip rows
// that start at t + 192.
constexpr uint32_t kMaxVertices = 26;
constexpr float kMax = 3.40282347e38f;

struct V4 {
    float v[4];
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

// The VU has no infinities, NaNs or denormals: exponent 255 becomes the largest finite value and
// exponent 0 becomes zero, both keeping the sign.
float norm(float f) {
    const uint32_t b = bitsOfFloat(f);
    const uint32_t e = b & 0x7F800000u;
    if (e == 0x7F800000u) return floatOfBits((b & 0x80000000u) | 0x7F7FFFFFu);
    if (e == 0) return floatOfBits(b & 0x80000000u);
    return f;
}

// Looks at the bit, so -0.0 counts as negative, which v < 0 would not report.
bool signSet(float v) { return (bitsOfFloat(v) & 0x80000000u) != 0; }

// 1/v with the results clamped: exponent 0 gives a signed zero, 255 the signed largest; a zero gives
// the largest value signed like it.
float recip(float v) {
    if ((bitsOfFloat(v) & 0x7FFFFFFFu) == 0) return signSet(v) ? -kMax : kMax;
    const float r = 1.0f / v;
    const uint32_t e = bitsOfFloat(r) & 0x7F800000u;
    if (e == 0) return floatOfBits(bitsOfFloat(r) & 0x80000000u);
    if (e == 0x7F800000u) return floatOfBits((bitsOfFloat(r) & 0x80000000u) | 0x7F7FFFFFu);
    return r;
}

// Scales in double, so the product is exact, then truncates and saturates to the int32 range. With
// scale 16, 100.5 gives 1608. NaN fails both range tests and has to be caught before the cast,
// which would be undefined for it.
uint32_t ftoi(float v, double scale) {
    const double p = static_cast<double>(v) * scale;
    if (p >= 2147483647.0) return 0x7FFFFFFFu;
    if (p <= -2147483648.0) return 0x80000000u;
    if (std::isnan(p)) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(p));
}

// Sign-extends the low 16 bits as an integer register holds them: 0x8000 becomes -32768.
int32_t vi16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Views VU1 data memory by quadword number. Each address wraps at 1024, so callers can add offsets
// to t without masking.
struct Memory {
    uint8_t* data;
    const uint8_t* at(uint32_t qw) const { return data + ((qw & 0x3FFu) * 16); }
    uint8_t* at(uint32_t qw) { return data + ((qw & 0x3FFu) * 16); }
    V4 raw(uint32_t qw) const {
        V4 r;
        std::memcpy(r.v, at(qw), 16);
        return r;
    }
    V4 normalised(uint32_t qw) const {
        V4 r = raw(qw);
        for (float& f : r.v) f = norm(f);
        return r;
    }
    // Returns the bits as an integer; bone offsets and counts share quadwords with floats and
    // would not survive norm.
    uint32_t word(uint32_t qw, int lane) const {
        uint32_t w;
        std::memcpy(&w, at(qw) + 4 * lane, 4);
        return w;
    }
    void put(uint32_t qw, const void* v) { std::memcpy(at(qw), v, 16); }
};

V4 normalisedReg(const VuQuad& q) {
    V4 r;
    for (int l = 0; l < 4; ++l) r[l] = norm(q.f32[l]);
    return r;
}

V4 raw(const VuQuad& q) {
    V4 r;
    std::memcpy(r.v, q.f32, 16);
    return r;
}

// a.x·m0 + a.y·m1 + a.z·m2 (+ a.w·m3), left to right, each product rounded.
V4 combine(float x, const V4& m0, float y, const V4& m1, float z, const V4& m2) {
    V4 r;
    for (int l = 0; l < 4; ++l) r[l] = (x * m0[l] + y * m1[l]) + z * m2[l];
    return r;
}
V4 combine(float x, const V4& m0, float y, const V4& m1, float z, const V4& m2, float w, const V4& m3) {
    V4 r;
    for (int l = 0; l < 4; ++l) r[l] = ((x * m0[l] + y * m1[l]) + z * m2[l]) + w * m3[l];
    return r;
}

// Circular test on the 1024-quadword memory: address 2 lies within 10 quadwords from 1020, since
// (2 - 1020) & 0x3FF is 6.
bool within(uint32_t address, uint32_t begin, uint32_t length) { return ((address - begin) & 0x3FFu) < length; }

struct Record {
    V4 position, normal, texture;  // skinned results
    V4 rawNormal;                  // N' before normalising
    float w1;
};

// Reads the environment once per Which, so a later change has no effect. An unset variable means
// on; 0 or text that is not a number means off, and the callers then go straight to their twin.
template <int Which>
bool handWrittenOn() {
    static const bool on = [] {
        const std::optional<std::string> value = kivo::env::get("KIVO_VU1_HLE_HAND");
        return !value || std::strtol(value->c_str(), nullptr, 10) != 0;
    }();
    return on;
}

// Hashes the count and the 3 * n input quadwords from t + 2; the tag row at t + 1 is left out. It
// has to run before the commit, which overwrites those rows with skinned results.
uint64_t batchHash(const Memory& m, uint32_t t, uint32_t n) {
    uint64_t h = n ^ 0x9E3779B97F4A7C15ull;
    for (uint32_t j = t + 2; j <= t + 1 + 3 * n; ++j) {
        uint64_t lo, hi;
        std::memcpy(&lo, m.at(j), 8);
        std::memcpy(&hi, m.at(j) + 8, 8);
        h = (h ^ lo) * 0xFF51AFD7ED558CCDull;
        h = (h ^ (h >> 32) ^ hi) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return h;
}

// Skinning pass of records 0..n: results in rec, nothing written.
template <bool Two>
void skinRecords(const Memory& m, uint32_t base, uint32_t n, Record* rec) {
    for (uint32_t k = 0; k <= n; ++k) {
        const uint32_t r = base + 3 * k;
        const V4 p = m.normalised(r), nv = m.normalised(r + 1);
        V4 R[4];
        float w1 = 0.0f;
        if (Two) {
            // Only the first weight is stored, in the position's w; 0.25 there gives the second
            // bone 0.75.
            const float w0 = p[3];
            w1 = 1.0f - w0;
            // The bone offsets are integers in z and w of the third row, counted in quadwords from
            // 384: offset 8 selects the matrix rows 392 to 395.
            const uint32_t m0 = m.word(r + 2, 2) & 0xFFFFu, m1 = m.word(r + 2, 3) & 0xFFFFu;
            for (uint32_t i = 0; i < 4; ++i) {
                const V4 a = m.normalised(384 + m0 + i), b = m.normalised(384 + m1 + i);
                // The matrices are blended row by row first, so each vertex is transformed only
                // once.
                for (int l = 0; l < 4; ++l) R[i][l] = b[l] * w1 + a[l] * w0;
            }
        } else {
            // With one bone the offset sits in the position's w. It is read as a word because a
            // small integer is a denormal bit pattern that norm turns into zero.
            const uint32_t bone = m.word(r, 3) & 0xFFFFu;
            for (uint32_t i = 0; i < 4; ++i) R[i] = m.normalised(384 + bone + i);
        }
        Record& out = rec[k];
        out.w1 = w1;
        // The normal takes only the three rotation rows; the translation row must not move it.
        out.rawNormal = combine(nv[0], R[0], nv[1], R[1], nv[2], R[2]);
        const V4& np = out.rawNormal;
        const float length = std::sqrt(std::fabs((np[0] * np[0] + np[1] * np[1]) + np[2] * np[2]));
        // A length of zero selects the largest finite value, so the products below stay finite:
        // zero components remain zero.
        const float inv = (bitsOfFloat(length) & 0x7FFFFFFFu) == 0 ? kMax : recip(length);
        out.normal = {{np[0] * inv, np[1] * inv, np[2] * inv, 1.0f}};
        // The translation row is added unscaled because the position's w holds a weight or a bone
        // offset, not 1.
        for (int l = 0; l < 4; ++l) out.position[l] = ((p[0] * R[0][l] + p[1] * R[1][l]) + p[2] * R[2][l]) + R[3][l];
        if (Two) {
            out.texture = m.raw(r + 2);
            // Replaces the bone offsets by 1.0. The projection then yields Q itself as the third
            // ST value, and the commit writes these ones back to memory.
            out.texture[2] = 1.0f;
            out.texture[3] = 1.0f;
        } else {
            out.texture = m.raw(r + 2);
        }
    }
}

}  // namespace

// Works in stages: reject what is not modelled, skin into rec, compute every vertex into out,
// compare the guard sum, and only then write memory, kick and set registers. Each call of the twin
// must come before the first write, because the twin starts the program again from the same memory
// and state.
template <bool Two>
bool vnSkin(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles) {
    // Looked up on the first call for each instantiation and kept from then on.
    static const Handler twin = generated(Two ? "vn_7f072e95_0830" : "vn_8f06dd85_0628");
    if (!handWrittenOn<Two ? 1 : 0>()) return twin(state, vuData, memory, top, cycles);
    Memory m{vuData};
    const uint32_t t = state.top & 0xFFFFu;
    const uint32_t n = m.word(t, 0) & 0xFFFFu;
    // The later code reads out[n - 1] and fills fixed arrays, so zero and anything above 26 have
    // to leave here.
    if (n == 0 || n > kMaxVertices) return twin(state, vuData, memory, top, cycles);
    const uint32_t mode = m.word(505, 0) & 0xFFFFu;
    // The two variants test different bits of the mode word: two bones need bit 13 clear, one bone
    // needs bit 14 set.
    if (Two ? (mode & (1u << 13)) != 0 : (mode & (1u << 14)) == 0) return twin(state, vuData, memory, top, cycles);
    const uint32_t base = t + 2, records = 3 * n;
    // The handler reads its constants once and stores its output at the end. That equals the
    // program's interleaved reads and writes only if the output areas do not cover these
    // quadwords.
    for (const uint32_t a : {220u, 734u}) {
        if (within(a, t + 112, records + 1) || within(a, t + 192, n)) return twin(state, vuData, memory, top, cycles);
    }
    // Quadword 220 is written by the commit, so it must not fall in the batch or in the two
    // records after it that are read ahead.
    if (within(220, base, records + 6)) return twin(state, vuData, memory, top, cycles);
    // The skinned rows replace the batch in place, so a constant inside it would change while the
    // program runs.
    for (const uint32_t a : {218u, 219u, 730u, 731u, 734u}) {
        if (within(a, base, records)) return twin(state, vuData, memory, top, cycles);
    }
    if (Two) {
        // The two-bone variant also takes its light rows from memory, at 1016 to 1019.
        for (uint32_t a = 1016; a <= 1019; ++a) {
            if (within(a, base, records)) return twin(state, vuData, memory, top, cycles);
        }
    }
    // skinRecords reads all matrices before any record is written back, so no matrix row may lie
    // inside the batch. The four rows are tested one by one because the address can wrap between
    // them.
    auto boneInside = [&](uint32_t offset) {
        for (uint32_t i = 0; i < 4; ++i) {
            if (within(384 + offset + i, base, records)) return true;
        }
        return false;
    };
    // The program fetches ahead: the record past the batch (and for one bone the one after) counts.
    const uint32_t lastBoneRecord = Two ? n : n + 1;
    for (uint32_t k = 0; k <= lastBoneRecord; ++k) {
        const uint32_t r = base + 3 * k;
        if (Two) {
            if (boneInside(m.word(r + 2, 2) & 0xFFFFu) || boneInside(m.word(r + 2, 3) & 0xFFFFu)) {
                return twin(state, vuData, memory, top, cycles);
            }
        } else if (boneInside(m.word(r, 3) & 0xFFFFu)) {
            return twin(state, vuData, memory, top, cycles);
        }
    }

    // Taken while the input is still untouched; it becomes the tag of the kick record.
    const uint64_t hash = batchHash(m, t, n);
    // Skinning pass, records 0..n (record n only feeds the final registers).
    Record rec[kMaxVertices + 1];
    skinRecords<Two>(m, base, n, rec);

    // Vertex pass.
    const VuQuad* vf = state.vf;
    V4 L[4];
    // Two bones load the light rows from memory and halve their xyz; one bone uses vf5 to vf8 as
    // they are on entry.
    if (Two) {
        for (int i = 0; i < 3; ++i) {
            L[i] = m.normalised(1016 + i);
            for (int l = 0; l < 3; ++l) L[i][l] = L[i][l] * 0.5f;
        }
        L[3] = m.normalised(1019);
    } else {
        for (int i = 0; i < 4; ++i) L[i] = normalisedReg(vf[5 + i]);
    }
    const V4 M1 = normalisedReg(vf[1]), M2 = normalisedReg(vf[2]), M3 = normalisedReg(vf[3]), M4 = normalisedReg(vf[4]);
    const V4 C9 = normalisedReg(vf[9]), C10 = normalisedReg(vf[10]), C11 = normalisedReg(vf[11]),
             C12 = normalisedReg(vf[12]);
    const V4 upper = normalisedReg(vf[17]);
    const float colourLimit = vf[18].f32[1];
    // The guard row's address comes from vi6 on entry; the low 10 bits select the quadword.
    const uint32_t guardAt = static_cast<uint32_t>(state.vi[6]) & 0x3FFu;
    const V4 G = m.normalised(guardAt);
    const V4 q218 = m.normalised(218), q219 = m.normalised(219), q730 = m.normalised(730), q731 = m.normalised(731);
    const float alphaAdd = norm(m.raw(734)[2]), alphaLimit = m.raw(734)[3];
    // Winding sign, seeded from the guard row's z. It flips for each vertex, as the facing of
    // strip triangles alternates, and its last value goes back to vf16.
    float s = G[2];
    // The last two screen positions carry over in vf28 and vf29, so the first two vertices are
    // tested against whatever preceded this batch.
    V4 P1 = normalisedReg(vf[28]), P2 = normalisedReg(vf[29]);
    // Kept with its exact bits for the final vf29 of a one-vertex batch.
    const V4 oldP1 = raw(vf[28]);
    uint32_t culled = 0, sum = 0;

    // Holds all results of a vertex until the guard sum has been checked, so that leaving for the
    // twin costs no undo.
    struct Out {
        V4 st, clip, screen, X, e2;
        uint32_t rgba[4], xyzf[4];
        uint32_t flag, f16, adcWord;
        float q;
    } out[kMaxVertices];
    for (uint32_t k = 0; k < n; ++k) {
        Out& o = out[k];
        const V4& P = rec[k].position;
        const V4 C = combine(P[0], M1, P[1], M2, P[2], M3, P[3], M4);
        const float Q = recip(C[3]);
        o.q = Q;
        // The clip row is scaled but not divided by w; it is stored as it stands from t + 192 on.
        for (int l = 0; l < 4; ++l) o.clip[l] = C[l] * q730[l];
        const V4 S{{o.clip[0] * Q + q731[0], o.clip[1] * Q + q731[1], o.clip[2] * Q + q731[2], o.clip[3]}};
        o.screen = S;
        const V4& U = rec[k].texture;
        const float sp = norm(U[0]) * q219[0] + q218[0], tp = norm(U[1]) * q219[1] + q218[1];
        o.st = {{sp * Q, tp * Q, norm(U[2]) * Q, U[3]}};
        const V4& Nn = rec[k].normal;
        V4 I;
        // The sums run left to right as written, since each step rounds; regrouping them could
        // change the low bits.
        for (int l = 0; l < 4; ++l) I[l] = (((Nn[0] * L[0][l] + Nn[1] * L[1][l]) + Nn[2] * L[2][l]) + 1.0f * L[3][l]) + 0.5f;
        const V4 col = combine(I[0], C9, I[1], C10, I[2], C11, I[3], C12);
        // Only the upper side is limited: a colour of -2.7 is stored as 0xFFFFFFFE.
        for (int l = 0; l < 3; ++l) o.rgba[l] = ftoi(std::fmin(col[l], colourLimit), 1.0);
        o.rgba[3] = ftoi(std::fmin(col[3] + alphaAdd, alphaLimit), 1.0);
        // Fog is linear in 1/w and clamped to 0..255. After the scale by 16 it is at most 0xFF0,
        // which leaves bit 15 free for the ADC flag.
        float F = q219[3] * Q + q218[3];
        F = std::fmax(F, 0.0f);
        F = std::fmin(F, 255.0f);
        o.f16 = ftoi(F, 16.0);
        // Four fraction bits, as the GS takes them; the unrounded values stay in screen for the
        // kick record.
        o.xyzf[0] = ftoi(S[0], 16.0);
        o.xyzf[1] = ftoi(S[1], 16.0);
        o.xyzf[2] = ftoi(S[2], 16.0);
        o.xyzf[3] = o.f16;
        // Only x, y and w are tested against the guard row; z is left out.
        const int lanes[3] = {0, 1, 3};
        const uint32_t bits[3] = {0x80, 0x40, 0x10};
        for (int j = 0; j < 3; ++j) {
            const int l = lanes[j];
            // Adds the lane's bit when S lies between G and upper. A vertex inside on all three
            // lanes adds 0xD0, so four of them make 0x340.
            if (signSet(G[l] - S[l]) && signSet(S[l] - upper[l])) sum = (sum + bits[j]) & 0xFFFFu;
        }
        const V4 D{{S[0], S[1], S[2], F}};
        V4 e1, e2;
        for (int l = 0; l < 4; ++l) {
            // Both edges start at the older of the two previous positions, and X is their cross
            // product e1 x e2.
            e1[l] = P1[l] - P2[l];
            e2[l] = D[l] - P2[l];
        }
        o.e2 = e2;
        o.X = {{e2[2] * e1[1] - e1[2] * e2[1], e2[0] * e1[2] - e1[0] * e2[2], e2[1] * e1[0] - e1[1] * e2[0], 0}};
        // Flipped before use, so vertex 0 is tested with the negated seed.
        s = -s;
        const float p = o.X[2] * s;
        bool adc = false;
        // A zero product, including one that is flushed, still draws. Only a positive non-zero
        // product withholds the vertex's drawing kick and adds to the cycle count.
        if ((bitsOfFloat(p) & 0x7F800000u) == 0) {
            o.flag = signSet(p) ? 0x22u : 0x02u;
        } else if (signSet(p)) {
            o.flag = 0x20u;
        } else {
            o.flag = 0;
            adc = true;
            ++culled;
        }
        if (adc) o.xyzf[3] = (o.f16 | 0x8000u) & 0xFFFFu;
        // Unlike the packet word, this one carries 0x8000 either way; it only ends up in vi14.
        o.adcWord = adc ? (o.f16 | 0x8000u) : 0x8000u;
        // P2 has to take the old P1 before the new position replaces it.
        P2 = P1;
        P1 = D;
    }
    // The batch header holds the expected sum in its w word. A different sum means that the batch
    // needs the twin, and this is the last point where memory and registers are still as they were
    // on entry.
    if (sum != (m.word(t, 3) & 0xFFFFu)) return twin(state, vuData, memory, top, cycles);

    // Commit: everything was decided; write once.
    const V4 lastRecordRaw[3] = {m.raw(base + records), m.raw(base + records + 1), m.raw(base + records + 2)};
    // t + 3n + 5 and t + 3n + 7 are the first and third rows of record n + 1, which the program
    // has already fetched when it stops.
    const uint32_t tailZ = m.word(t + 3 * n + 7, 2), tailW = m.word(t + 3 * n + 7, 3), nextW = m.word(t + 3 * n + 5, 3);
    const V4 recordNormalRaw = m.normalised(base + records + 1);
    const V4 guardRaw = m.raw(guardAt);
    const V4 raw218 = m.raw(218), raw219 = m.raw(219), raw730 = m.raw(730), raw731 = m.raw(731);
    const V4 lightRows[4] = {m.raw(1016), m.raw(1017), m.raw(1018), m.raw(1019)};
    const uint32_t headerW = m.word(t, 3) & 0xFFFFu;
    for (uint32_t k = 0; k < n; ++k) {
        m.put(base + 3 * k, rec[k].position.v);
        m.put(base + 3 * k + 1, rec[k].normal.v);
        // With one bone the texture row was only copied, so there is nothing to write back.
        if (Two) m.put(base + 3 * k + 2, rec[k].texture.v);
    }
    const V4 tag = m.raw(t + 1);
    const uint32_t zero = 0;
    // Clears the x word only; the other three words of quadword 220 keep their contents.
    std::memcpy(m.at(220), &zero, 4);
    // The tag from t + 1 opens the packet, and each vertex follows as ST, RGBA and XYZF: vertex 2
    // takes t + 119 to t + 121.
    m.put(t + 112, tag.v);
    for (uint32_t k = 0; k < n; ++k) {
        m.put(t + 113 + 3 * k, out[k].st.v);
        m.put(t + 114 + 3 * k, out[k].rgba);
        m.put(t + 115 + 3 * k, out[k].xyzf);
        m.put(t + 192 + k, out[k].clip.v);
    }
    // Without a memory object nothing is announced or kicked, but data memory and registers still
    // get their final values.
    if (memory) {
        GSNativeKickRecord record;
        // The low bit is forced on, so the tag is never zero.
        record.tag = static_cast<uint32_t>(hash) | 1u;
        record.count = n;
        record.next = 0;
        for (uint32_t k = 0; k < n; ++k) {
            // The 16-bit fixed-point positions go beside the exact floats for the same vertex.
            record.expectedX[k] = static_cast<uint16_t>(out[k].xyzf[0]);
            record.expectedY[k] = static_cast<uint16_t>(out[k].xyzf[1]);
            record.exactX[k] = out[k].screen[0];
            record.exactY[k] = out[k].screen[1];
            record.exactZ[k] = out[k].screen[2];
            // Offset of the vertex's XYZF row from the tag: 3 for vertex 0, 6 for vertex 1.
            record.qwOffset[k] = static_cast<uint16_t>(3 * (k + 1));
        }
        g_gsNativeAnnounced.fetch_add(1, std::memory_order_relaxed);
        // The record lives on this stack frame, so the pointer is set just for the kick and
        // cleared before the record goes out of scope.
        g_gsNativeKick = &record;
        kick(memory, vuData, t + 112);
        g_gsNativeKick = nullptr;
    }

    // The registers as the program leaves them.
    VU1State& st = state;
    const Out& last = out[n - 1];
    auto set = [](VuQuad& q, const V4& v) { std::memcpy(q.f32, v.v, 16); };
    auto setXyz = [](VuQuad& q, const V4& v) {
        for (int l = 0; l < 3; ++l) q.f32[l] = v[l];
    };
    if (Two) {
        for (int i = 0; i < 3; ++i) {
            V4 row = lightRows[i];
            // Only xyz is normalised and halved; the w lane keeps its raw bits.
            for (int l = 0; l < 3; ++l) row[l] = norm(row[l]) * 0.5f;
            set(st.vf[5 + i], row);
        }
        set(st.vf[8], lightRows[3]);
    }
    // The fog word goes in without the ADC bit, even when the last vertex was withheld.
    const uint32_t withoutAdc[4] = {last.xyzf[0], last.xyzf[1], last.xyzf[2], last.f16};
    std::memcpy(st.vf[13].u32, withoutAdc, 16);
    std::memcpy(st.vf[14].u32, last.rgba, 16);
    // Record n is transformed here with its unskinned position.
    const V4 pn = m.normalised(base + records);  // record n is not written back
    set(st.vf[15], combine(pn[0], M1, pn[1], M2, pn[2], M3, pn[3], M4));
    V4 guard = guardRaw;
    // After n flips the sign is the seed itself for even n and its negation for odd n.
    guard[2] = s;
    set(st.vf[16], guard);
    set(st.vf[19], tag);
    set(st.vf[20], lastRecordRaw[0]);
    set(st.vf[21], lastRecordRaw[1]);
    set(st.vf[22], lastRecordRaw[2]);
    setXyz(st.vf[23], rec[n].rawNormal);
    set(st.vf[24], raw218);
    set(st.vf[25], raw219);
    set(st.vf[26], raw730);
    set(st.vf[27], raw731);
    const V4 D = {{last.screen[0], last.screen[1], last.screen[2], 0}};
    // With a single vertex the older position is the one that vf28 held on entry.
    const V4 before = n >= 2 ? V4{{out[n - 2].screen[0], out[n - 2].screen[1], out[n - 2].screen[2], 0}} : oldP1;
    // Only xyz of vf28 to vf31 is replaced here; the w lanes keep their entry values unless set
    // below.
    setXyz(st.vf[28], D);
    setXyz(st.vf[29], before);
    setXyz(st.vf[30], last.X);
    st.vf[30].f32[3] = Two ? lastRecordRaw[0][3] : rec[n].position[3];
    setXyz(st.vf[31], last.e2);
    if (Two) st.vf[31].f32[3] = rec[n].w1;
    const V4& a = recordNormalRaw;
    V4 acc;
    // The accumulator is left with three products of record n's unskinned normal; the L[3] term is
    // not in it.
    for (int l = 0; l < 4; ++l) acc[l] = (a[0] * L[0][l] + a[1] * L[1][l]) + a[2] * L[2][l];
    set(st.acc, acc);
    st.q = last.q;
    st.i = 255.0f;
    st.vi[0] = 0;
    st.vi[1] = vi16(last.flag);
    st.vi[2] = 0;
    st.vi[3] = vi16(t + 112);
    // The first quadword past the packet.
    st.vi[4] = vi16(t + 113 + 3 * n);
    st.vi[5] = vi16(t + 3 * n + 5);
    st.vi[6] = 506;
    st.vi[7] = vi16(state.top);
    st.vi[8] = vi16(t + 192 + n);
    st.vi[9] = vi16(headerW);
    st.vi[10] = 734;
    // Two bones leave the next record's first bone offset here; one bone leaves the address of its
    // matrix, with 384 already added.
    st.vi[11] = Two ? vi16(tailZ) : vi16((nextW & 0xFFFFu) + 384);
    if (Two) st.vi[12] = vi16(tailW);
    st.vi[13] = vi16(last.f16);
    st.vi[14] = vi16(last.adcWord);
    st.vf[0] = VuQuad{{0.0f, 0.0f, 0.0f, 1.0f}};
    st.pc = Two ? 0x0830 : 0x0628;
    st.ebitPending = 0;
    // Ten two-bone vertices with two withheld cost 700 + 70 + 6 = 776 cycles; with one bone the
    // same batch costs 620 + 65 + 6 = 691.
    cycles = Two ? 70ull * n + 70 + 3ull * culled : 62ull * n + 65 + 3ull * culled;
    return true;
}

// The two-bone program with plain output: lit and projected, no screen offset, clip scale, guard band
// or winding test.
bool vnSkinPlain(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles) {
    static const Handler twin = generated("vn_e6c386d1_07b0");
    if (!handWrittenOn<2>()) return twin(state, vuData, memory, top, cycles);
    Memory m{vuData};
    const uint32_t t = state.top & 0xFFFFu;
    const uint32_t n = m.word(t, 0) & 0xFFFFu;
    if (n == 0 || n > kMaxVertices) return twin(state, vuData, memory, top, cycles);
    const uint32_t mode = m.word(505, 0) & 0xFFFFu;
    if (mode & (1u << 13)) return twin(state, vuData, memory, top, cycles);
    const uint32_t base = t + 2, records = 3 * n;
    // These constants are read once up front, so the rows written back must not cover them.
    for (const uint32_t a : {218u, 219u, 1016u, 1017u, 1018u, 1019u}) {
        if (within(a, base, records)) return twin(state, vuData, memory, top, cycles);
    }
    const uint32_t guardAt = static_cast<uint32_t>(state.vi[6]) & 0x3FFu;
    // The quadword at vi6 supplies the alpha offset and limit here, so neither the packet nor the
    // batch may overwrite it.
    if (within(guardAt, t + 112, records + 1) || within(guardAt, base, records)) {
        return twin(state, vuData, memory, top, cycles);
    }
    auto boneInside = [&](uint32_t offset) {
        for (uint32_t i = 0; i < 4; ++i) {
            if (within(384 + offset + i, base, records)) return true;
        }
        return false;
    };
    for (uint32_t k = 0; k <= n; ++k) {
        const uint32_t r = base + 3 * k;
        if (boneInside(m.word(r + 2, 2) & 0xFFFFu) || boneInside(m.word(r + 2, 3) & 0xFFFFu)) {
            return twin(state, vuData, memory, top, cycles);
        }
    }

    const uint64_t hash = batchHash(m, t, n);
    Record rec[kMaxVertices + 1];
    skinRecords<true>(m, base, n, rec);

    const VuQuad* vf = state.vf;
    V4 L[4];
    for (int i = 0; i < 3; ++i) {
        L[i] = m.normalised(1016 + i);
        for (int l = 0; l < 3; ++l) L[i][l] = L[i][l] * 0.5f;
    }
    L[3] = m.normalised(1019);
    const V4 M1 = normalisedReg(vf[1]), M2 = normalisedReg(vf[2]), M3 = normalisedReg(vf[3]), M4 = normalisedReg(vf[4]);
    const V4 C9 = normalisedReg(vf[9]), C10 = normalisedReg(vf[10]), C11 = normalisedReg(vf[11]),
             C12 = normalisedReg(vf[12]);
    const float colourLimit = vf[18].f32[1];
    const V4 G = m.raw(guardAt);
    const float alphaAdd = norm(G[2]), alphaLimit = G[3];
    const V4 q218 = m.normalised(218), q219 = m.normalised(219);
    // Shared by the vertices and the final registers. Skinned normals have w = 1, which adds L[3]
    // in full, while record n brings its own w from memory.
    auto light = [&](const V4& nn) {
        V4 I;
        for (int l = 0; l < 4; ++l) {
            I[l] = (((nn[0] * L[0][l] + nn[1] * L[1][l]) + nn[2] * L[2][l]) + nn[3] * L[3][l]) + 0.5f;
        }
        return I;
    };
    // The W of every ST: the raw w word of the translation row of record n's first bone.
    const uint32_t boneN = m.word(base + records + 2, 2) & 0xFFFFu;
    const uint32_t stW = m.word(384 + boneN + 3, 3);

    struct Out {
        V4 st, screen;
        uint32_t rgba[4], xyzf[4];
        float q;
    } out[kMaxVertices];
    for (uint32_t k = 0; k < n; ++k) {
        const V4 I = light(rec[k].normal);
        const V4 col = combine(I[0], C9, I[1], C10, I[2], C11, I[3], C12);
        for (int l = 0; l < 3; ++l) out[k].rgba[l] = ftoi(std::fmin(col[l], colourLimit), 1.0);
        out[k].rgba[3] = ftoi(std::fmin(col[3] + alphaAdd, alphaLimit), 1.0);
    }
    for (uint32_t k = 0; k < n; ++k) {
        Out& o = out[k];
        const V4& P = rec[k].position;
        const V4 C = combine(P[0], M1, P[1], M2, P[2], M3, P[3], M4);
        const float Q = recip(C[3]);
        o.q = Q;
        float F = q219[3] * Q + q218[3];
        F = std::fmin(std::fmax(F, 0.0f), 255.0f);
        // The position is just the divided clip position; the clamped fog value travels in w.
        o.screen = {{C[0] * Q, C[1] * Q, C[2] * Q, F}};
        o.xyzf[0] = ftoi(o.screen[0], 16.0);
        o.xyzf[1] = ftoi(o.screen[1], 16.0);
        o.xyzf[2] = ftoi(o.screen[2], 16.0);
        o.xyzf[3] = ftoi(F, 16.0);
        const V4& U = rec[k].texture;
        // stW is passed on as bits, so it reaches memory without being normalised.
        o.st = {{norm(U[0]) * Q, norm(U[1]) * Q, 1.0f * Q, floatOfBits(stW)}};
    }

    // The first two rows belong to record n + 1 and the last one is the third row of record n.
    const V4 tail[3] = {m.raw(t + 3 * n + 5), m.raw(t + 3 * n + 6), m.raw(t + 3 * n + 4)};
    const uint32_t tailZ = m.word(t + 3 * n + 7, 2), tailW = m.word(t + 3 * n + 7, 3);
    V4 normalN = m.normalised(base + records + 1);
    const V4 positionN = m.normalised(base + records);
    // Read as a word, because vf30 gets the raw w while the transform uses the normalised
    // position.
    const uint32_t positionNw = m.word(base + records, 3);
    const V4 raw218 = m.raw(218), raw219 = m.raw(219);
    const V4 lightRows[4] = {m.raw(1016), m.raw(1017), m.raw(1018), m.raw(1019)};
    for (uint32_t k = 0; k < n; ++k) {
        m.put(base + 3 * k, rec[k].position.v);
        m.put(base + 3 * k + 1, rec[k].normal.v);
        m.put(base + 3 * k + 2, rec[k].texture.v);
    }
    const V4 tag = m.raw(t + 1);
    m.put(t + 112, tag.v);
    for (uint32_t k = 0; k < n; ++k) {
        m.put(t + 113 + 3 * k, out[k].st.v);
        m.put(t + 114 + 3 * k, out[k].rgba);
        m.put(t + 115 + 3 * k, out[k].xyzf);
    }
    if (memory) {
        GSNativeKickRecord record;
        record.tag = static_cast<uint32_t>(hash) | 1u;
        record.count = n;
        record.next = 0;
        for (uint32_t k = 0; k < n; ++k) {
            record.expectedX[k] = static_cast<uint16_t>(out[k].xyzf[0]);
            record.expectedY[k] = static_cast<uint16_t>(out[k].xyzf[1]);
            record.exactX[k] = out[k].screen[0];
            record.exactY[k] = out[k].screen[1];
            record.exactZ[k] = out[k].screen[2];
            record.qwOffset[k] = static_cast<uint16_t>(3 * (k + 1));
        }
        g_gsNativeAnnounced.fetch_add(1, std::memory_order_relaxed);
        // As in vnSkin, the pointer must not outlive the record on this frame.
        g_gsNativeKick = &record;
        kick(memory, vuData, t + 112);
        g_gsNativeKick = nullptr;
    }

    VU1State& st = state;
    const Out& last = out[n - 1];
    auto set = [](VuQuad& q, const V4& v) { std::memcpy(q.f32, v.v, 16); };
    for (int i = 0; i < 3; ++i) {
        V4 row = lightRows[i];
        for (int l = 0; l < 3; ++l) row[l] = norm(row[l]) * 0.5f;
        set(st.vf[5 + i], row);
    }
    set(st.vf[8], lightRows[3]);
    // vf13 shows the light of record n's unskinned normal, not that of the last vertex drawn.
    const V4 I = light(normalN);
    set(st.vf[13], I);
    std::memcpy(st.vf[14].u32, last.rgba, 16);
    set(st.vf[15], raw218);
    std::memcpy(st.vf[16].u32, last.xyzf, 16);
    set(st.vf[19], tag);
    set(st.vf[20], tail[0]);
    set(st.vf[21], tail[1]);
    set(st.vf[22], tail[2]);
    for (int l = 0; l < 3; ++l) st.vf[23].f32[l] = rec[n].rawNormal[l];
    set(st.vf[24], raw219);
    set(st.vf[25], combine(positionN[0], M1, positionN[1], M2, positionN[2], M3, positionN[3], M4));
    set(st.vf[26], last.screen);
    set(st.vf[27], last.st);
    std::memcpy(&st.vf[30].u32[3], &positionNw, 4);
    st.vf[31].f32[3] = rec[n].w1;
    V4 acc;
    // Only the first two products of the colour sum remain in the accumulator.
    for (int l = 0; l < 4; ++l) acc[l] = I[0] * C9[l] + I[1] * C10[l];
    set(st.acc, acc);
    st.q = last.q;
    st.i = 0.5f;
    // The integer registers not named here, vi6 among them, keep their entry values.
    st.vi[0] = 0;
    st.vi[1] = vi16(state.top);
    st.vi[2] = 0;
    st.vi[3] = vi16(t + 112);
    st.vi[4] = vi16(t + 113 + 3 * n);
    st.vi[5] = vi16(t + 3 * n + 5);
    st.vi[7] = 218;
    st.vi[10] = vi16(mode);
    st.vi[11] = vi16(tailZ);
    st.vi[12] = vi16(tailW);
    st.vf[0] = VuQuad{{0.0f, 0.0f, 0.0f, 1.0f}};
    st.pc = 0x07B0;
    st.ebitPending = 0;
    // Nothing is withheld here, so the cost depends on n alone: ten vertices take 590 cycles.
    cycles = 52ull * n + 70;
    return true;
}

// The template body is visible only in this source file, so both variants are instantiated here
// for the other units to link against.
template bool vnSkin<true>(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t&);
template bool vnSkin<false>(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t&);

}  // namespace vu1hle
