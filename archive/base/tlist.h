#pragma once
// Intrusive circular doubly linked list. A list is a head node of the same type; an empty
// list, and a node that is in no list, points to itself both ways. Derived classes carry
// the payload (packages of a chain, children of a directory, ...).

struct TLISTNODE {
    TLISTNODE* next;
    TLISTNODE* prev;

    TLISTNODE() : next(this), prev(this) {}
    // A node leaves its list when it dies, so a list never holds a dangling link.
    virtual ~TLISTNODE() {
        next->prev = prev;
        prev->next = next;
    }
    // Links point at the node's own address, so a copy would corrupt both lists.
    TLISTNODE(const TLISTNODE&) = delete;
    TLISTNODE& operator=(const TLISTNODE&) = delete;
};

// Links the node to itself (an empty list / a node in no list).
inline void TListInit(TLISTNODE* node) {
    node->next = node;
    node->prev = node;
}

inline bool TListIsEmpty(const TLISTNODE* head) { return head->next == head; }

// Unlinks the node from its neighbours and links it to itself.
inline void TListRemove(TLISTNODE* node) {
    node->next->prev = node->prev;
    node->prev->next = node->next;
    TListInit(node);
}

// Moves the node to the tail of the list (right before the head).
inline void TListPushBack(TLISTNODE* head, TLISTNODE* node) {
    TListRemove(node);
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

// Moves the node to the front of the list (right after the head).
inline void TListPushFront(TLISTNODE* head, TLISTNODE* node) {
    TListRemove(node);
    node->next = head->next;
    node->prev = head;
    head->next->prev = node;
    head->next = node;
}

// Moves every node of list b, in order, to the tail of list a; b is left empty.
inline void TListSplice(TLISTNODE* a, TLISTNODE* b) {
    if (a == b || TListIsEmpty(b)) return;
    TLISTNODE* first = b->next;
    TLISTNODE* last = b->prev;
    first->prev = a->prev;
    a->prev->next = first;
    last->next = a;
    a->prev = last;
    TListInit(b);
}

// Number of nodes in the list, head not counted.
inline unsigned long TListCount(const TLISTNODE* head) {
    unsigned long n = 0;
    for (const TLISTNODE* p = head->next; p != head; p = p->next) ++n;
    return n;
}
