// The updaters of one run, by type id. Iteration is in ascending type id.
#ifndef VQ_UPDATERS_UPDATER_REGISTRY_H_
#define VQ_UPDATERS_UPDATER_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>

#include "updaters/database_updater.h"

namespace vq {

class UpdaterRegistry {
 public:
  using Map = std::map<std::uint8_t, std::unique_ptr<DatabaseUpdater>>;

  UpdaterRegistry() = default;
  UpdaterRegistry(const UpdaterRegistry&) = delete;
  UpdaterRegistry& operator=(const UpdaterRegistry&) = delete;
  // Destroys the updaters in ascending type id.
  ~UpdaterRegistry() {
    for (auto& entry : updaters_) entry.second.reset();
  }

  void Insert(std::uint8_t typeId, std::unique_ptr<DatabaseUpdater> updater) {
    updaters_[typeId] = std::move(updater);
  }
  DatabaseUpdater* Find(std::uint8_t typeId) const {
    auto it = updaters_.find(typeId);
    return it == updaters_.end() ? nullptr : it->second.get();
  }
  Map::const_iterator begin() const { return updaters_.begin(); }
  Map::const_iterator end() const { return updaters_.end(); }
  std::size_t size() const { return updaters_.size(); }

 private:
  Map updaters_;
};

}  // namespace vq

#endif  // VQ_UPDATERS_UPDATER_REGISTRY_H_
