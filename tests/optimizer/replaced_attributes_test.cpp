// What a replaced file and its backup keep of the original beyond its bytes:
// extended attributes, the ACL, the mode and the owner.
#ifndef _WIN32

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "optimizer/exif/exif_io.h"
#include "optimizer/pipeline.h"
#include "optimizer/safe_replace.h"
#include "support/exif_fixtures.h"
#include "support/os_error_text.h"
#include "support/scratch_dir.h"
#include "support/test_images.h"
#include "support/unprivileged.h"
#include "util/text.h"

namespace pixlane {
namespace {

using test::read_all;
using test::ScratchDir;
using test::text_of;

// Reads the attribute of the path itself, not of a link's target. The value is built from the
// returned length, since an ACL holds zero bytes that would end a C string early. A failed read
// comes back as text with the errno, so a mismatch in EXPECT_EQ shows why; a value above 256 bytes
// counts as such a failure (ERANGE).
std::string attribute(const std::filesystem::path& path, const std::string& name) {
    char value[256];
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    return n < 0 ? "(none: " + std::to_string(errno) + ")" : std::string(value, static_cast<std::size_t>(n));
}

// Flags of 0 create the attribute or overwrite it. False also covers a file system that refuses
// the name, so each caller chooses between asserting and skipping.
bool set_attribute(const std::filesystem::path& path, const std::string& name, const std::string& value) {
    return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// An access ACL as the kernel stores it: the owner may read and write,
// user nobody may read, the group and others nothing beyond.
std::string acl_letting_nobody_read() {
    std::string bytes;
    // Appends the lowest `size` bytes of `value`, low byte first whatever the host's order: put(2,
    // 4) gives 02 00 00 00.
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4);  // version
    // In the order the kernel demands: owner, named user, owning group, mask, others. The mask
    // caps the named user, so its 4 is what leaves nobody's read permission in force. Entries that
    // name no one carry the id ~0u. With the header this makes 4 + 5 * 8 = 44 bytes.
    const struct {
        std::uint16_t tag, perm;
        std::uint32_t id;
    } entries[] = {{0x01, 6, ~0u}, {0x02, 4, test::kNobodyUid}, {0x04, 0, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

std::string gradient_png() { return text_of(test::png_bytes(test::gradient_image(256, 256, ChannelLayout::Rgb))); }

BatchSettings high_with_backup() {
    BatchSettings s;
    s.quality = Quality::high();
    s.make_backup = true;
    return s;
}

// One run with the backup turned on yields both files to compare: the replacement under the old
// name and the copy in "_backup".
TEST(ReplacedFileAttributes, OptimizedFileAndItsBackupKeepAttributesAndAcl) {
    ScratchDir dir;
    const std::string original = gradient_png();
    const auto path = dir.write("photo.png", original);
    ASSERT_TRUE(set_attribute(path, "user.comment", "harbour at dusk"));
    ASSERT_TRUE(set_attribute(path, "user.xdg.origin.url", "https://example.org/p"));
    const std::string acl = acl_letting_nobody_read();
    // Remembered rather than asserted: a file system without ACLs can still prove the "user.*"
    // part.
    const bool with_acl = set_attribute(path, "system.posix_acl_access", acl);

    const FileOutcome o = optimize_file(path, high_with_backup());
    ASSERT_TRUE(o.result.success) << o.result.error.value_or("");
    ASSERT_NE(read_all(path), original);  // replaced, so the test can fail
    for (const auto& kept : {path, dir / "_backup/photo.png"}) {
        SCOPED_TRACE(kept.string());
        EXPECT_EQ(attribute(kept, "user.comment"), "harbour at dusk");
        EXPECT_EQ(attribute(kept, "user.xdg.origin.url"), "https://example.org/p");
        if (with_acl) {
            EXPECT_EQ(attribute(kept, "system.posix_acl_access"), acl);
        }
    }
    // Skipping comes last, after the plain attributes have been checked on both files.
    if (!with_acl) GTEST_SKIP() << "the file system takes no POSIX ACL";
}

// The EXIF rewrite writes a new file beside the photo too.
TEST(ReplacedFileAttributes, ExifRewriteKeepsAttributes) {
    ScratchDir dir;
    const test::ExifBytes plain = test::plain_file(test::ExifFixture::Jpeg);
    const auto path = dir.write("photo.jpg", std::string(plain.begin(), plain.end()));
    ASSERT_TRUE(set_attribute(path, "user.comment", "harbour at dusk"));
    const std::string date = "2020:01:02 03:04:05";
    exif::ExifSet set;
    // The count includes the terminating zero: 19 characters give 20, and the vector takes the
    // same 20 bytes, which c_str() guarantees to be there.
    exif::set_tag(set, exif::ExifTag{0x9003, exif::ExifGroup::Exif, 2, static_cast<std::uint32_t>(date.size() + 1),
                         std::vector<std::uint8_t>(date.c_str(), date.c_str() + date.size() + 1)});
    const Status written = exif::write_exif_set(path, set);
    ASSERT_TRUE(written.ok()) << written.error();
    ASSERT_TRUE(exif::read_exif_set(path).ok());  // rewritten, so the test can fail
    EXPECT_EQ(attribute(path, "user.comment"), "harbour at dusk");
}

TEST(ReplacedFileAttributes, BackupIsAsPrivateAsTheOriginal) {
    ScratchDir dir;
    const auto path = dir.write("private.png", gradient_png());
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const bool as_root = ::geteuid() == 0;
    // Giving the file away makes the owner checks below meaningful: a copy owned by whoever runs
    // the test would then differ. An ordinary user can't do this, and the owners match anyway.
    if (as_root) {
        ASSERT_EQ(::chown(path.c_str(), test::kNobodyUid, test::kNobodyGid), 0);
    }
    // Taken after the chown, so it holds the owner and group the copy must have.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_TRUE(make_backup_copy(path).ok());
    struct stat copy {};
    ASSERT_EQ(::stat((dir / "_backup/private.png").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
    EXPECT_EQ(copy.st_uid, before.st_uid);
    EXPECT_EQ(copy.st_gid, before.st_gid);
}

// An ordinary user may not set "security.*" attributes (other than those a
// security module manages): a replacement would drop it, so the original
// stays and the line says why. The same holds for its backup.
TEST(ReplacedFileAttributes, AttributeThatCannotBeSetKeepsTheOriginal) {
    if (!test::switches_to_nobody()) GTEST_SKIP() << "needs the superuser to label the file";
    ScratchDir dir(test::reachable_temp_folder());
    const auto input = dir.write("a.png", "original bytes");
    // Three bytes against the original's fourteen: a temporary file that was not smaller would end
    // as NoBenefit before the attribute mattered.
    const auto temp = dir.write("a.png.tmp", "new");
    // The folder is handed over as well, so that the unprivileged user can create "_backup" and
    // rename files; otherwise a permission error would hide the attribute failure.
    for (const auto& p : {dir.path(), input, temp}) {
        ASSERT_EQ(::lchown(p.c_str(), test::kNobodyUid, test::kNobodyGid), 0);
    }
    if (!set_attribute(input, "security.pixlane-test", "label")) GTEST_SKIP() << "no security attributes here";

    // Both outcomes travel back as one string, split again at the first newline. The backup runs
    // on the same input after the refused replacement, so it meets the same label.
    const Result<std::string> lines = test::run_unprivileged([&]() -> Result<std::string> {
        const ReplaceResult r = replace_with_temp(input, temp, input);
        const Status backup = make_backup_copy(input);
        return (r.kind == ReplaceKind::Failed ? r.message : "replaced") + "\n" +
               (backup.ok() ? "backed up" : backup.error());
    });
    ASSERT_TRUE(lines) << lines.error();
    const std::string line = "属性を引き継げない: " + path_display(input) + ": security.pixlane-test";
    const std::string text = lines.value();
    const std::size_t split = text.find('\n');
    ASSERT_NE(split, std::string::npos) << text;
    EXPECT_TRUE(test::ends_in_os_error(text.substr(0, split), line)) << text;
    EXPECT_TRUE(test::ends_in_os_error(text.substr(split + 1), line)) << text;
    EXPECT_EQ(read_all(input), "original bytes");
    // A failed replacement still removes its temporary file.
    EXPECT_FALSE(std::filesystem::exists(temp));
    // is_empty throws on a missing path, so this also requires that the folder was made before the
    // copy failed.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "_backup"));  // no copy, no temporary file left
}

}  // namespace
}  // namespace pixlane

#endif
