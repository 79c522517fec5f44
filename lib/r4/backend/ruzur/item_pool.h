// Items of a TBB pipeline that go back to its input stage once the output stage is done with
// them, so that their buffers are allocated once per run rather than once per item.
#ifndef BRINDLECOVE_LIB_R4_BACKEND_RUZUR_ITEM_POOL_H_
#define BRINDLECOVE_LIB_R4_BACKEND_RUZUR_ITEM_POOL_H_

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace brindlecove {
namespace r4 {
namespace backend {
namespace ruzur {

// Take and GiveBack may run on two threads at once (the input and the output stage of one
// pipeline). The pool owns every item it made, also those not given back when a pipeline
// throws; they live as long as the pool.
template <typename T>
class ItemPool {
 public:
  ItemPool() = default;
  ItemPool(const ItemPool&) = delete;
  ItemPool& operator=(const ItemPool&) = delete;

  // An item given back earlier, as it was left, or else a new T(args...).
  template <typename... Args>
  T* Take(Args&&... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) {
      items_.push_back(std::make_unique<T>(std::forward<Args>(args)...));
      return items_.back().get();
    }
    T* item = idle_.back();
    idle_.pop_back();
    return item;
  }

  // `item` came from Take of this pool.
  void GiveBack(T* item) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(item);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> items_;
  std::vector<T*> idle_;
};

}  // namespace ruzur
}  // namespace backend
}  // namespace r4
}  // namespace brindlecove

#endif  // BRINDLECOVE_LIB_R4_BACKEND_RUZUR_ITEM_POOL_H_
