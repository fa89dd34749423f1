// Lists the descriptors that another process holds, one "N -> target" line
// each, like `ls -l /proc/PID/fd` but quiet about a descriptor that the
// process closes while the listing runs (it is simply not listed); first a
// "cwd -> directory" line with its current directory.
#include <cstdio>
#include <dirent.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    char target[4096];
    std::string cwd_path = std::string("/proc/") + argv[1] + "/cwd";
    ssize_t cwd_len = readlink(cwd_path.c_str(), target, sizeof(target) - 1);
    if (cwd_len < 0)
        return 1;
    target[cwd_len] = '\0';
    std::printf("cwd -> %s\n", target);
    std::string dir_path = std::string("/proc/") + argv[1] + "/fd";
    DIR *dir = opendir(dir_path.c_str());
    if (!dir)
        return 1;
    while (struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string link = dir_path + "/" + entry->d_name;
        ssize_t len = readlink(link.c_str(), target, sizeof(target) - 1);
        if (len < 0)
            continue;
        target[len] = '\0';
        std::printf("%s -> %s\n", entry->d_name, target);
    }
    closedir(dir);
    return 0;
}
