/*
 * Checks the circular list behind queue, where the list variable is itself the head pointer and
 * null means empty. Elements are addresses of the tests' own variables, so comparisons are by
 * pointer and can tell equal values apart. Inserts and removals go through the list's address
 * because they may change the head, while walks advance a separate cursor.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/queue.h"

namespace {

// The key comes first and the stored element second; the result is negative, zero or positive.
// Comparing instead of subtracting avoids overflow on distant values.
int int_cmp(const void* key, const void* data) {
    int a = *static_cast<const int*>(key), b = *static_cast<const int*>(data);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The data pointers of a forward walk from the head.
std::vector<const int*> walk(queue* q) {
    std::vector<const int*> out;
    // The cursor must start at the head; queue_get then advances it and sets it to null after the
    // last element, which ends the loop on the next call.
    queue_node* cur = *q;
    while (void* d = queue_get(q, &cur, QUEUE_FORWARD)) out.push_back(static_cast<const int*>(d));
    return out;
}

// Stops at the first null result, so it relies on no test storing a null data pointer.
void empty_out(queue* q) {
    while (queue_remove(q, QUEUE_HEAD)) {
    }
}

}  // namespace

TEST(CommonQueue, RemoveFromEmptyAndOnlyElement) {
    queue q = nullptr;
    EXPECT_EQ(queue_remove(&q, QUEUE_HEAD), nullptr);
    EXPECT_EQ(queue_remove(&q, QUEUE_TAIL), nullptr);
    int a = 1;
    // 0 and 9 are neither HEAD nor TAIL; with one element each position must still return it and
    // leave the list null.
    for (uint8_t pos : {QUEUE_HEAD, QUEUE_TAIL, uint8_t{0}, uint8_t{9}}) {
        queue_insert(&q, &a, pos);
        EXPECT_EQ(queue_remove(&q, pos), &a);
        EXPECT_EQ(q, nullptr);
    }
}

TEST(CommonQueue, InsertPositionsAndFifo) {
    queue q = nullptr;
    int v[4] = {0, 1, 2, 3};
    queue_insert(&q, &v[1], QUEUE_TAIL);
    queue_insert(&q, &v[2], 7);  // any value but HEAD means the tail
    queue_insert(&q, &v[0], QUEUE_HEAD);
    queue_insert(&q, &v[3], QUEUE_TAIL);
    EXPECT_EQ(walk(&q), (std::vector<const int*>{&v[0], &v[1], &v[2], &v[3]}));
    EXPECT_EQ(queue_get(&q, nullptr, QUEUE_HEAD), &v[0]);
    EXPECT_EQ(queue_get(&q, nullptr, QUEUE_TAIL), &v[3]);
    // The HEAD_NEXT and HEAD_PREV forms return the node, not its data, hence the cast. The node
    // before the head is the tail, v[3].
    EXPECT_EQ(static_cast<queue_node*>(queue_get(&q, nullptr, QUEUE_HEAD_NEXT))->data, &v[1]);
    EXPECT_EQ(static_cast<queue_node*>(queue_get(&q, nullptr, QUEUE_HEAD_PREV))->data, &v[3]);
    EXPECT_EQ(queue_remove(&q, QUEUE_TAIL), &v[3]);
    EXPECT_EQ(queue_remove(&q, QUEUE_HEAD), &v[0]);
    EXPECT_EQ(walk(&q), (std::vector<const int*>{&v[1], &v[2]}));
    empty_out(&q);
}

TEST(CommonQueue, SortedInsertKeepsEqualsInInsertOrder) {
    struct Case {
        std::vector<int> values;
        std::vector<int> expect_order;  // indexes into values
    };
    // In the last case 4 starts the list, 2 goes before it, the second 4 after the first, 1 to the
    // front and the last 4 to the end: indexes 3, 1, 0, 2, 4.
    const Case cases[] = {
        {{5, 5, 5}, {0, 1, 2}},
        {{5, 3}, {1, 0}},            // below the head: the new head
        {{3, 5, 9}, {0, 1, 2}},      // not below any: the tail
        {{4, 2, 4, 1, 4}, {3, 1, 0, 2, 4}},
    };
    for (const auto& c : cases) {
        queue q = nullptr;
        // x must be a reference: the walk is compared with addresses inside c.values, which a loop
        // copy would not have.
        for (const int& x : c.values) queue_insert_sorted(&q, const_cast<int*>(&x), int_cmp);
        std::vector<const int*> want;
        for (int i : c.expect_order) want.push_back(&c.values[i]);
        EXPECT_EQ(walk(&q), want);
        empty_out(&q);
    }
}

TEST(CommonQueue, FindAndRemoveMatch) {
    queue q = nullptr;
    int v[3] = {10, 20, 30};
    for (int& x : v) queue_insert(&q, &x, QUEUE_TAIL);
    int key = 20, missing = 99;
    EXPECT_EQ(queue_find(&q, &key, int_cmp), &v[1]);
    EXPECT_EQ(queue_find(&q, &missing, int_cmp), nullptr);
    EXPECT_EQ(queue_remove_match(&q, &key, int_cmp), &v[1]);
    EXPECT_EQ(queue_get(&q, nullptr, QUEUE_HEAD), &v[0]);  // head untouched
    key = 10;
    EXPECT_EQ(queue_remove_match(&q, &key, int_cmp), &v[0]);
    EXPECT_EQ(queue_get(&q, nullptr, QUEUE_HEAD), &v[2]);
    EXPECT_EQ(queue_remove_match(&q, &missing, int_cmp), nullptr);
    empty_out(&q);
}

TEST(CommonQueue, GetWalksAndBadOps) {
    queue q = nullptr;
    queue_node* cur = nullptr;
    EXPECT_EQ(queue_get(&q, &cur, QUEUE_HEAD), nullptr);  // empty list

    int a = 1, b = 2, c = 3;
    queue_insert(&q, &a, QUEUE_TAIL);
    cur = q;
    EXPECT_EQ(queue_get(&q, &cur, QUEUE_FORWARD), &a);  // one element: once, then none
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(queue_get(&q, &cur, QUEUE_FORWARD), nullptr);

    queue_insert(&q, &b, QUEUE_TAIL);
    queue_insert(&q, &c, QUEUE_TAIL);
    cur = q;
    std::vector<void*> back;
    while (void* d = queue_get(&q, &cur, QUEUE_BACKWARD)) back.push_back(d);
    // The walk returns the head first and then follows the previous links, so a, b, c reads back
    // as a, c, b.
    EXPECT_EQ(back, (std::vector<void*>{&a, &c, &b}));
    for (uint8_t op : {uint8_t{0}, uint8_t{7}, uint8_t{255}}) {
        // The cursor is set to a real node each time, so the null result comes from the operation
        // value and not from an ended walk.
        cur = q;
        EXPECT_EQ(queue_get(&q, &cur, op), nullptr);
    }
    empty_out(&q);
}
