// A folder on a file system that stops answering, as a network folder does: mounted with FUSE
// at the given point, it answers for its root and then holds, never answering,
//   listing: the listing of its root;
//   entry:   the look-up of the one entry its root lists ("held.mp3"), listed without a type.
// The held calls end only when this process goes (the kernel then fails them): the test kills
// it and detaches the mount, never waiting for an answer.
//   ko_stalling_fs <mount point> listing|entry
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool g_hold_listing = false;
const char kHeld[] = "/held.mp3";

[[noreturn]] void hold()
{
    for (;;)
        pause();
}

int stalling_getattr(const char *path, struct stat *st, fuse_file_info *)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!g_hold_listing && std::strcmp(path, kHeld) == 0)
        hold();
    return -ENOENT;
}

int stalling_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
    fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    if (g_hold_listing)
        hold();
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    // No attributes: the reader has to look the entry up to learn what it is.
    fill(buffer, kHeld + 1, nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "listing") != 0 && std::strcmp(argv[2], "entry") != 0)) {
        std::fprintf(stderr, "usage: %s <mount point> listing|entry\n", argv[0]);
        return 2;
    }
    g_hold_listing = std::strcmp(argv[2], "listing") == 0;
    fuse_operations operations {};
    operations.getattr = stalling_getattr;
    operations.readdir = stalling_readdir;
    // In the foreground, a thread per call, so that a held call holds only itself.
    char *fuse_argv[] = { argv[0], const_cast<char *>("-f"), argv[1] };
    return fuse_main(3, fuse_argv, &operations, nullptr);
}
