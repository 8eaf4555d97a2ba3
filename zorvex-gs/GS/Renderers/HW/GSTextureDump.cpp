// Texture dumps: each distinct hashed texture is read from GS memory on the drawing thread and
// written as a PNG by the replacement worker, under the name a replacement for it would carry.
#include "GS/Renderers/HW/GSTextureReplacements.h"

#include "GS/GSLocalMemory.h"
#include "GS/Renderers/HW/GSTextureReplacementsState.h"
#include "bridge/HostStubs.h"
#include "common/AlignedMalloc.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"

#include <png.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <memory>

namespace GSTextureReplacements {
namespace state {
// Held by the lookup and insert in DumpTexture and by the clear and count at the end.
std::mutex s_dumped_textures_mutex;
// Names already taken up by DumpTexture. A name goes in before its file is written, so a dump that
// fails is not tried again until the list is cleared.
std::unordered_set<TextureName, TextureNameHash> s_dumped_textures;
}  // namespace state

using namespace state;

namespace {

// Zero lets each write through. SavePNGImage reads it once per image, so a change made during an
// encode affects later images only.
std::atomic<size_t> s_png_write_fail_after{0};

struct AlignedFree {
    void operator()(u8* p) const { _aligned_free(p); }
};

// The stream is borrowed: SavePNGImage opens and closes it. The written count is compared with
// fail_after to place the forced failure.
struct PNGWriteTarget {
    std::FILE* fp;
    size_t written;
    size_t fail_after;
};

// libpng calls this with pieces of the encoded file. png_error does not return but jumps back to
// the setjmp in EncodePNG, so nothing here may rely on cleanup after it.
void PNGFileWriter(png_structp png_ptr, png_bytep data, png_size_t length) {
    PNGWriteTarget* t = static_cast<PNGWriteTarget*>(png_get_io_ptr(png_ptr));
    if (t->fail_after != 0 && t->written + length > t->fail_after) {
        // With fail_after 100, written 90 and length 20, the first 10 bytes still reach the file
        // before the error. The subtraction cannot wrap, because written never passes a nonzero
        // fail_after.
        const size_t part = t->fail_after - t->written;
        if (part > 0)
            std::fwrite(data, 1, part, t->fp);
        t->written = t->fail_after;
        png_error(png_ptr, "write failed");
    }
    if (std::fwrite(data, 1, length, t->fp) != length)
        png_error(png_ptr, "write failed");
    t->written += length;
}

void PNGFileFlush(png_structp png_ptr) {
    PNGWriteTarget* t = static_cast<PNGWriteTarget*>(png_get_io_ptr(png_ptr));
    if (std::fflush(t->fp) != 0)
        png_error(png_ptr, "flush failed");
}

// The long-jump target for one encode; owns nothing with a destructor.
bool EncodePNG(png_structp png_ptr, png_infop info_ptr, PNGWriteTarget* target, u32 width, u32 height,
               const u8* buffer, u32 pitch, int compression_level) {
    // This must come before the libpng calls below, since their errors land here as a nonzero
    // return. The caller still owns both png structures and destroys them on either outcome.
    if (setjmp(png_jmpbuf(png_ptr)))
        return false;
    png_set_write_fn(png_ptr, target, PNGFileWriter, PNGFileFlush);
    png_set_compression_level(png_ptr, compression_level);
    png_set_IHDR(png_ptr, info_ptr, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_ptr, info_ptr);
    // Rows step by pitch rather than width * 4, because the buffer may hold whole blocks around a
    // smaller image. The size_t product keeps the row offset from wrapping at 32 bits.
    for (u32 y = 0; y < height; y++)
        png_write_row(png_ptr, const_cast<png_bytep>(buffer + size_t{y} * pitch));
    png_write_end(png_ptr, nullptr);
    return true;
}

// The image is written under a name of its own beside the dump. Whatever already holds that name
// (a file left by a run that stopped, a link, a pipe) is removed rather than opened: opening it
// could write through a link into another file, or wait for good on a pipe.
FileSystem::ManagedCFilePtr CreateTemporaryFile(const std::string& temp) {
    // The first pass may find the name taken and remove its holder; the second then creates the
    // file. If the name is taken again by then, the dump is given up.
    for (int attempt = 0; attempt < 2; attempt++) {
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // On success the stream owns the descriptor and closes it. On failure both the
            // descriptor and the new, empty file are still ours to remove.
            if (std::FILE* fp = fdopen(fd, "wb"))
                return FileSystem::ManagedCFilePtr(fp);
            close(fd);
            unlink(temp.c_str());
            return nullptr;
        }
        if (errno != EEXIST || unlink(temp.c_str()) != 0)
            return nullptr;
    }
    return nullptr;
}

// Gives the finished file its name unless something has taken that name since the dump looked:
// an existing file is never replaced.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors mean the flag or the call is unsupported. Others, such as EEXIST for a
    // name already taken, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link cannot take an existing name either.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    // Both names now refer to the same file, so removing the temporary one leaves the dump in
    // place.
    unlink(from.c_str());
    return true;
}

}  // namespace

void SetPNGWriteFailAfterForTesting(size_t bytes) {
    s_png_write_fail_after.store(bytes);
}

// Hashes are printed without leading zeros, and the bits are padded to eight digits. An indexed
// 64x32 region with hashes 1a2b and 3c, bits 13 hex and level 0 gives
// "1a2b-3c-r64x32-00000013.png". The longest form fits the buffer, and level 0 adds no mip suffix.
std::string GetDumpFilename(const TextureName& name, bool indexed) {
    const bool region = name.m_region_width != 0 || name.m_region_height != 0;
    const bool mip = name.m_miplevel > 0;
    const unsigned long tex0 = name.m_tex0_hash, clut = name.m_clut_hash;
    char buf[128];
    if (region && indexed && mip)
        std::snprintf(buf, sizeof(buf), "%lx-%lx-r%ux%u-%08x-mip%u.png", tex0, clut, name.m_region_width,
                      name.m_region_height, name.m_bits, name.m_miplevel);
    else if (region && indexed)
        std::snprintf(buf, sizeof(buf), "%lx-%lx-r%ux%u-%08x.png", tex0, clut, name.m_region_width,
                      name.m_region_height, name.m_bits);
    else if (region && mip)
        std::snprintf(buf, sizeof(buf), "%lx-r%ux%u-%08x-mip%u.png", tex0, name.m_region_width, name.m_region_height,
                      name.m_bits, name.m_miplevel);
    else if (region)
        std::snprintf(buf, sizeof(buf), "%lx-r%ux%u-%08x.png", tex0, name.m_region_width, name.m_region_height,
                      name.m_bits);
    else if (indexed && mip)
        std::snprintf(buf, sizeof(buf), "%lx-%lx-%08x-mip%u.png", tex0, clut, name.m_bits, name.m_miplevel);
    else if (indexed)
        std::snprintf(buf, sizeof(buf), "%lx-%lx-%08x.png", tex0, clut, name.m_bits);
    else if (mip)
        std::snprintf(buf, sizeof(buf), "%lx-%08x-mip%u.png", tex0, name.m_bits, name.m_miplevel);
    else
        std::snprintf(buf, sizeof(buf), "%lx-%08x.png", tex0, name.m_bits);
    return buf;
}

void DumpTexture(const GSTextureCache::HashCacheKey& key, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
                 GSTextureCache::SourceRegion region, GSLocalMemory& mem, u32 level) {
    TextureName name = CreateTextureNameFromKey(key);
    name.m_miplevel = level;
    {
        // Lookup and insert share one lock, so two calls with the same name cannot both go on. It
        // is released before the slow file work.
        std::unique_lock lock(s_dumped_textures_mutex);
        if (s_dumped_textures.find(name) != s_dumped_textures.end() || IsMapped(name))
            return;
        s_dumped_textures.insert(name);
    }
    if (s_current_serial.empty())
        return;

    const std::string base = Path::Combine(EmuFolders::Textures, s_current_serial);
    const std::string dumps = Path::Combine(base, "dumps");
    if (!FileSystem::DirectoryExists(dumps.c_str())) {
        if (!FileSystem::EnsureDirectoryExists(base.c_str(), false) ||
            !FileSystem::EnsureDirectoryExists(dumps.c_str(), false) ||
            !FileSystem::EnsureDirectoryExists(Path::Combine(base, "replacements").c_str(), false))
            return;
    }

    const bool indexed = GSLocalMemory::m_psm[key.m_tex0.PSM].paletteSize != 0;
    const std::string filename = Path::Combine(dumps, GetDumpFilename(name, indexed));
    // A dump from an earlier run is kept, which also saves the read and the encode.
    // RenameWithoutReplacing covers a file that appears after this check.
    if (FileSystem::FileExists(filename.c_str()))
        return;

    const std::string_view title = Path::GetFileTitle(filename);
    Log::Writef(LOGLEVEL_DEV, Color_Default, "Dumping %ux%u texture '%.*s'.",
                key.m_region_width ? key.m_region_width : (1u << key.m_tex0.TW),
                key.m_region_height ? key.m_region_height : (1u << key.m_tex0.TH), static_cast<int>(title.size()),
                title.data());

    const GSPixelFormatInfo& psm = GSLocalMemory::m_psm[TEX0.PSM];
    const int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
    // An axis the region does not limit takes the full texture size.
    const GSVector4i rect = region.GetRect(region.HasX() ? region.GetWidth() : tw, region.HasY() ? region.GetHeight() : th);
    const int bw = psm.blockSize.x, bh = psm.blockSize.y;
    // The rectangle grows outward to block edges, as readTexture is given whole blocks. With
    // 16-pixel blocks, left 10 and right 50 become 0 and 64. The masks need power-of-two block
    // sizes.
    const GSVector4i block_rect(rect.left & ~(bw - 1), rect.top & ~(bh - 1), (rect.right + bw - 1) & ~(bw - 1),
                                (rect.bottom + bh - 1) & ~(bh - 1));
    if (rect.rempty() || block_rect.rempty())
        return;
    // Sizes are worked out in 64 bits and bounded below, so the later narrowing of pitch and
    // offset to 32 bits loses nothing.
    const u64 pitch = u64(static_cast<u32>(block_rect.width())) * 4;
    const u64 bytes = pitch * static_cast<u32>(block_rect.height());
    if (bytes > std::numeric_limits<u32>::max())
        return;
    std::shared_ptr<u8> buffer(static_cast<u8*>(_aligned_malloc(static_cast<size_t>(bytes), 32)), AlignedFree());
    if (!buffer)
        return;

    const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW),
                                                 static_cast<u32>(TEX0.PSM));
    psm.readTexture(mem, off, block_rect, buffer.get(), static_cast<int>(pitch), TEXA);

    // Skips the padding added by the rounding. With a pitch of 256, a rectangle starting 5 rows
    // down and 10 pixels in begins at 5 * 256 + 10 * 4 = 1320.
    const u32 offset =
        static_cast<u32>((rect.top - block_rect.top) * pitch + static_cast<u32>(rect.left - block_rect.left) * 4);
    const u32 width = static_cast<u32>(rect.width()), height = static_cast<u32>(rect.height());
    // The level is taken here: the options change on this thread while the worker encodes.
    const int compression = GSConfig.PngCompression;
    // Everything is captured by value, and the shared buffer keeps the pixels alive until the
    // worker is done, so later changes to GS memory do not reach the image.
    QueueWorkerThreadItem(
        [filename, width, height, pitch = static_cast<u32>(pitch), buffer, offset, compression]() {
            if (!SavePNGImage(filename, width, height, buffer.get() + offset, pitch, compression))
                Console.Error("Failed to dump texture to '%s'.", filename.c_str());
        },
        false);
}

// Reads the compression level at the time of the call, so it suits callers on the thread that
// changes the options.
bool SavePNGImage(const std::string& filename, u32 width, u32 height, const u8* buffer, u32 pitch) {
    return SavePNGImage(filename, width, height, buffer, pitch, GSConfig.PngCompression);
}

// Returns true only once the whole image stands under filename. Each failure path frees the png
// structures and leaves whatever held that name untouched.
bool SavePNGImage(const std::string& filename, u32 width, u32 height, const u8* buffer, u32 pitch,
                  int compression_level) {
    png_structp png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png_ptr)
        return false;
    png_infop info_ptr = png_create_info_struct(png_ptr);
    if (!info_ptr) {
        png_destroy_write_struct(&png_ptr, nullptr);
        return false;
    }

    // Existing dumps are never overwritten and a dumped name is not tried again, so a half-written
    // file would stay for good: the image goes to a name beside it and is renamed when whole.
    const std::string temp = filename + ".tmp";
    FileSystem::ManagedCFilePtr fp = CreateTemporaryFile(temp);
    if (!fp) {
        png_destroy_write_struct(&png_ptr, &info_ptr);
        return false;
    }
    PNGWriteTarget target{fp.get(), 0, s_png_write_fail_after.load()};
    bool ok = EncodePNG(png_ptr, info_ptr, &target, width, height, buffer, pitch, compression_level);
    png_destroy_write_struct(&png_ptr, &info_ptr);
    ok = ok && std::fflush(fp.get()) == 0;
    // fclose stands on the left so that it runs even after a failed encode, and its result counts
    // because buffered data may fail to reach the disk only then. release() keeps the smart
    // pointer from closing the stream twice.
    ok = std::fclose(fp.release()) == 0 && ok;
    if (ok)
        ok = RenameWithoutReplacing(temp, filename);
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// Textures seen before can be dumped again, though those whose files still exist are skipped by
// the check on disk.
void ClearDumpedTextureList() {
    std::unique_lock lock(s_dumped_textures_mutex);
    s_dumped_textures.clear();
}

// Counts names taken up since the last clear, including those whose dump was skipped or failed,
// not files written.
u32 GetDumpedTextureCount() {
    std::unique_lock lock(s_dumped_textures_mutex);
    return static_cast<u32>(s_dumped_textures.size());
}

}  // namespace GSTextureReplacements
