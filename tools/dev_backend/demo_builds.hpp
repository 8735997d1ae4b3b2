#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_server.hpp"
#include "download_store.hpp"

namespace tarrow::dev {

// One file of a build as the client folder holds it.
struct BuildFile {
  std::string path;
  std::string content;
};

// The game client that the demo builds carry as "tarrow.exe": the bytes of
// tools/game_client's program as it was built; nullopt when it can't be read.
[[nodiscard]] const std::optional<std::string>& demo_client_program();
[[nodiscard]] std::string_view demo_client_program_path();

// A demo build's files, in manifest order, with the same bytes on every run
// (each made from a seed of its path and its version), so that the digests
// the lists name stay the same across runs of the backend while the client
// program is the same build of its source. Every build has "tarrow.exe" (the
// game client, stamped with the build number), nested data files of some tens of MB in all, and two paths
// with one content; from build 1044 on, a few files change, one goes and one
// comes. Throws when the game client can't be read.
[[nodiscard]] std::vector<BuildFile> demo_build_files(std::uint64_t number);

// The build manifest document of `files`, format 1 and launcher contract 1.
[[nodiscard]] std::string manifest_document(std::uint64_t number, const std::vector<BuildFile>& files);

// Puts the files and the manifest of a build in the group's part of the
// store; the list's build entry that names them.
ListBuild publish_build(DownloadStore& store, std::string_view group, std::uint64_t number,
                        const std::vector<BuildFile>& files);

// Publishes the demo build of every running and next build of `servers`
// and puts the real manifest paths and digests in their list entries.
void publish_demo_builds(DownloadStore& store, std::vector<ListedServer>& servers);

// The demo answer with the store's own grants for the servers' groups.
[[nodiscard]] ApiAnswer demo_answer(DownloadStore& store, const std::vector<ListedServer>& servers);

}  // namespace tarrow::dev
