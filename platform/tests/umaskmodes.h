#pragma once
// Writers on many threads under umask 022, and a check of the modes they leave.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace testing_support {

// Runs write(0) .. write(count - 1) on threads of their own at once under umask 022, and
// checks that the process's umask is 022 still when all are done.
inline void writeOnThreadsUnderUmask022(int count, const std::function<void(int)>& write) {
    const mode_t saved = ::umask(022);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back(write, t);
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(::umask(saved), 022u) << "the process's umask was changed";
}

// Checks that every folder under dir is 0755 and every file 0644, the modes umask 022
// gives, and puts the regular files in files.
inline void expectUmask022Modes(const std::filesystem::path& dir,
                                std::vector<std::filesystem::path>& files) {
    files.clear();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u) << entry.path();
        if (S_ISREG(st.st_mode))
            files.push_back(entry.path());
    }
}

} // namespace testing_support
