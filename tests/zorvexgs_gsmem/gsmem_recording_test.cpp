// The sample title's own uploads: a GSR1 recording made by the program, its transfer records replayed
// into the program's CPU rasterizer and into the library's local memory from the recorded start.
#include "gsmem_kit.h"

#include "gs/gs_cpu_backend.h"
#include "tools/gsr1_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace gsmemtest;

namespace {

// Only the transfers reach the inner backend; draws and palette loads are left out of both sides.
class TransfersOnly final : public GSRasterBackend {
public:
    // Holds a reference only, so the inner backend must outlive this wrapper.
    explicit TransfersOnly(GSRasterBackend& inner) : m_inner(inner) {}
    void Initialize(uint8_t*, uint32_t) override {}
    void Reset() override {}
    void Submit(const GSPrimitiveBatch&) override {}
    void LoadClut(const GSTex0Reg&, const GSTexClutReg&) override {}
    void BeginTransfer(const GSTransferCommand& c) override { m_inner.BeginTransfer(c); }
    void UploadImage(const uint8_t* d, uint32_t n) override { m_inner.UploadImage(d, n); }
    void Flush() override {}
    void TextureFlush() override {}
    void Sync(GSSyncReason) override {}
    GSPresentedFrame Present(const GSPresentationRequest&) override { return {}; }
    bool ClearFramebuffer(const GSContext&, uint32_t) override { return false; }
    uint32_t ConsumeLocalToHostBytes(uint8_t*, uint32_t) override { return 0; }
    uint32_t ReadVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) const override { return 0; }
    void WriteVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void SnapshotVram(std::vector<uint8_t>&) const override {}
    GSTransferSnapshot GetTransferSnapshot() const override { return {}; }

private:
    GSRasterBackend& m_inner;
};

// The GS state's upload path in front of the library's writers: one call when a piece carries the
// whole transfer, else the pieces gathered and written once complete or when the next transfer starts.
class LibraryUploads final : public GSRasterBackend {
public:
    // The reserve lets pieces of up to 4 MiB gather without the buffer being reallocated.
    explicit LibraryUploads(GSLocalMemory& mem) : m_mem(mem) { m_buffer.reserve(4u << 20); }
    void Initialize(uint8_t*, uint32_t) override {}
    void Reset() override {}
    void Submit(const GSPrimitiveBatch&) override {}
    void LoadClut(const GSTex0Reg&, const GSTexClutReg&) override {}
    void BeginTransfer(const GSTransferCommand& c) override {
        // Must come first: leftover pieces belong to the previous transfer, and FlushWrite still
        // needs that transfer's m_t and m_size, which are replaced below.
        FlushWrite();
        m_active = c.XDIR == 0;
        // A transfer in another direction counts as already complete, so image data that follows
        // it is ignored.
        m_complete = !m_active;
        if (!m_active)
            return;
        m_t = Transfer(c.DPSM, c.DBP, c.DBW, c.DSAX, c.DSAY, c.RRW, c.RRH);
        m_size = m_t.TotalBytes();
        // Buffer and written count are reset together, which keeps m_written no larger than
        // m_buffer.size().
        m_buffer.clear();
        m_written = 0;
        transfers++;
    }
    void UploadImage(const uint8_t* d, uint32_t n) override {
        if (!m_active || m_complete)
            return;
        // Bytes past the end of the rectangle are dropped. With m_size 100 and 60 bytes gathered,
        // a piece of 50 gives 40. The subtraction cannot wrap, because this clipping keeps the
        // buffer from growing beyond m_size.
        const size_t len = std::min<size_t>(n, m_size - m_buffer.size());
        // Reached by an empty piece or a transfer of zero size. It closes the transfer to further
        // data, but bytes already gathered are still written by the next FlushWrite.
        if (len < 1) {
            m_complete = true;
            return;
        }
        bytes += len;
        // Written straight from the caller's memory. The buffer stays empty, so a later FlushWrite
        // finds nothing to write a second time.
        if (m_buffer.empty() && len == m_size) {
            Write(d, len);
            m_complete = true;
            return;
        }
        m_buffer.insert(m_buffer.end(), d, d + len);
        if (m_buffer.size() == m_size)
            FlushWrite();
    }
    void Flush() override {}
    void TextureFlush() override {}
    void Sync(GSSyncReason) override {}
    GSPresentedFrame Present(const GSPresentationRequest&) override { return {}; }
    bool ClearFramebuffer(const GSContext&, uint32_t) override { return false; }
    uint32_t ConsumeLocalToHostBytes(uint8_t*, uint32_t) override { return 0; }
    uint32_t ReadVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) const override { return 0; }
    void WriteVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void SnapshotVram(std::vector<uint8_t>&) const override {}
    GSTransferSnapshot GetTransferSnapshot() const override { return {}; }

    // Writes only the bytes gathered since the last flush, so calling it twice in a row is
    // harmless. A short transfer is written as far as it got and stays incomplete.
    void FlushWrite() {
        if (!m_active || m_written >= m_buffer.size())
            return;
        Write(m_buffer.data() + m_written, m_buffer.size() - m_written);
        m_written = m_buffer.size();
        if (m_written == m_size)
            m_complete = true;
    }

    size_t transfers = 0, bytes = 0;

private:
    // The destination format selects the writer from the table. The writer moves m_t.x and m_t.y
    // forward, so a further call for the same transfer continues where this one stopped.
    void Write(const u8* d, size_t len) {
        GSLocalMemory::m_psm[m_t.bitbltbuf.DPSM].writeImage(m_mem, m_t.x, m_t.y, d, static_cast<int>(len),
                                                           m_t.bitbltbuf, m_t.trxpos, m_t.trxreg);
    }

    GSLocalMemory& m_mem;
    // A placeholder until the first BeginTransfer; m_active is false until then, so it is never
    // written through.
    Transfer m_t{0, 0, 1, 0, 0, 0, 0};
    size_t m_size = 0, m_written = 0;
    std::vector<u8> m_buffer;
    bool m_active = false, m_complete = true;
};

TEST(GSLocalMemoryRecording, SampleTitleUploadsMatchTheProgramsRasterizer) {
#if !defined(KIVO_PORT_PATH) || !defined(KIVO_SAMPLE_ELF)
    GTEST_SKIP() << "built without the program or the sample title";
#else
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    // The process id keeps test runs that overlap in time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zvgsmem_record_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string capture = (dir / "sample").string();
    // The program runs inside the temporary directory, so run.log lands there. A run longer than
    // 120 seconds is killed and gives a nonzero status, which fails the assertion below. The
    // directory is removed only at the end of the test, so a failed assertion leaves the log in
    // place to read.
    const std::string command = "cd '" + dir.string() +
                                "' && env ASAN_OPTIONS=detect_leaks=0 KIVO_MAX_FRAMES=150 KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy KIVO_GS_RECORD=1 "
                                "KIVO_GS_CAPTURE='?0x118364=0x91C7+6:" + capture +
                                "' timeout -s KILL 120 '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "' > run.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    gsr1::File file;
    const std::string err = gsr1::open((capture + ".gsr").c_str(), file);
    ASSERT_EQ(err, "");

    // A separate copy, because the rasterizer is handed a writable pointer while file.vram must
    // keep the recorded start for the library's memory below.
    std::vector<u8> vram = file.vram;
    GSCpuBackend cpu(1);
    cpu.Initialize(vram.data(), static_cast<u32>(vram.size()));
    GSLocalMemory mem;
    std::memcpy(mem.vm8, file.vram.data(), file.vram.size());
    TransfersOnly program(cpu);
    LibraryUploads library(mem);
    ASSERT_EQ(gsr1::replay(file, {&program, &library}, [](auto&&...) {}), "");
    // No further BeginTransfer follows the last record, so pieces of an unfinished last transfer
    // would otherwise stay in the buffer and show up as differences.
    library.FlushWrite();
    std::vector<u8> snap;
    cpu.SnapshotVram(snap);
    size_t differ = 0;
    for (size_t i = 0; i < snap.size(); i++)
        differ += snap[i] != mem.vm8[i];
    // Without at least one upload, two untouched memories would match and prove nothing.
    EXPECT_GT(library.transfers, 0u);
    EXPECT_EQ(differ, 0u) << library.transfers << " transfers, " << library.bytes << " bytes";
    std::printf("[gsmem] %zu transfers, %zu bytes replayed, %zu bytes differ\n", library.transfers, library.bytes, differ);
    std::filesystem::remove_all(dir);
#endif
}

}  // namespace
