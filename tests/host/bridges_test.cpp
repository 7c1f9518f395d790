// Every host service bridge against the service table and slot it must reach. The expected
// table and slot of each bridge are written out here from the host's service list, not taken
// from the bridge definitions. For each bridge a recording stub replaces that one slot (every
// other slot is a counting trap); the bridge is called with distinctive arguments, and the
// test checks that exactly the bridge's own service-used byte is set, that the stub received
// the arguments unchanged (varargs inserts and doubles included) and that its result came back.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "fake_host.h"
#include "host/bridges.h"

namespace test_host {
namespace {

// A value of type T that no bridge would produce by accident; distinct per argument position,
// with high bits set so that a truncated or sign-changed value shows.
template <typename T>
T distinct(int i) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(uintptr_t{0x7f5a00001000} + 0x40 * static_cast<uintptr_t>(i + 1));
    } else if constexpr (std::is_same_v<T, double>) {
        return -6.02214076e23 + 0.25 * i;
    } else if constexpr (sizeof(T) == 8) {
        return static_cast<T>(0x1234567800000000 + 0x101 * (i + 1));
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(static_cast<int32_t>(0x9abc0000u + 0x111u * static_cast<uint32_t>(i + 1)));
    } else {
        return static_cast<T>(0xdead0000u + static_cast<uint32_t>(i + 1));
    }
}

// A tuple of distinct values, one per element type.
template <typename Tuple>
Tuple distinct_tuple() {
    return []<size_t... I>(std::index_sequence<I...>) {
        return Tuple{distinct<std::tuple_element_t<I, Tuple>>(static_cast<int>(I))...};
    }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <typename R>
using ResultSlot = std::conditional_t<std::is_void_v<R>, int, R>;

// What a stub saw: the number of calls and the arguments of the last one.
template <typename R, typename Args>
struct Seen {
    static inline int calls = 0;
    static inline Args args{};
    static inline ResultSlot<R> result{};
    static R reply() {
        if constexpr (!std::is_void_v<R>) return result;
    }
};

// Stub of a service with a fixed parameter list.
template <typename R, typename... A>
struct FixedStub : Seen<R, std::tuple<A...>> {
    using S = Seen<R, std::tuple<A...>>;
    static R fn(A... a) {
        ++S::calls;
        S::args = std::tuple<A...>{a...};
        return S::reply();
    }
};

template <typename T>
T next_arg(va_list& ap) {
    return va_arg(ap, T);
}

// Ends a va_list however the stub returns.
struct VaEnd {
    va_list& ap;
    ~VaEnd() { va_end(ap); }
};

// Stubs of services that take inserts: the fixed parameters F..., then the inserts V...
// read with va_arg (a braced list reads them left to right). One stub per number of fixed
// parameters, since va_start needs the last one by name.
template <typename R, typename Fixed, typename... V>
struct VarRecord;
template <typename R, typename... F, typename... V>
struct VarRecord<R, std::tuple<F...>, V...> : Seen<R, std::tuple<F..., V...>> {
    using S = Seen<R, std::tuple<F..., V...>>;
    static R record(va_list& ap, F... f) {
        S::args = std::tuple<F..., V...>{f..., next_arg<V>(ap)...};
        ++S::calls;
        return S::reply();
    }
};

template <typename R, typename Fixed, typename... V>
struct VarStub;

template <typename R, typename P1, typename... V>
struct VarStub<R, std::tuple<P1>, V...> : VarRecord<R, std::tuple<P1>, V...> {
    static R fn(P1 p1, ...) {
        va_list ap;
        va_start(ap, p1);
        VaEnd end{ap};
        return VarStub::record(ap, p1);
    }
};

template <typename R, typename P1, typename P2, typename... V>
struct VarStub<R, std::tuple<P1, P2>, V...> : VarRecord<R, std::tuple<P1, P2>, V...> {
    static R fn(P1 p1, P2 p2, ...) {
        va_list ap;
        va_start(ap, p2);
        VaEnd end{ap};
        return VarStub::record(ap, p1, p2);
    }
};

template <typename R, typename P1, typename P2, typename P3, typename P4, typename... V>
struct VarStub<R, std::tuple<P1, P2, P3, P4>, V...> : VarRecord<R, std::tuple<P1, P2, P3, P4>, V...> {
    static R fn(P1 p1, P2 p2, P3 p3, P4 p4, ...) {
        va_list ap;
        va_start(ap, p4);
        VaEnd end{ap};
        return VarStub::record(ap, p1, p2, p3, p4);
    }
};

// Installs Stub at (table, slot), calls `bridge` with `args`, and checks the mechanism.
template <typename Stub, typename Args, typename Bridge>
void expect_bridge(FakeHost& host, int table, int slot, Args args, Bridge bridge) {
    using R = decltype(std::apply(bridge, args));
    Stub::calls = 0;
    Stub::args = {};
    if constexpr (!std::is_void_v<R>) Stub::result = distinct<R>(50);
    host.set(table, slot, &Stub::fn);
    host.clear_used();
    host.context.service_table = host.context.service_slot = -1;
    const int traps_before = trap_calls;

    if constexpr (std::is_void_v<R>) {
        std::apply(bridge, args);
    } else {
        const R result = std::apply(bridge, args);
        EXPECT_TRUE(result == distinct<R>(50)) << "result changed";
    }

    EXPECT_EQ(Stub::calls, 1) << "the stub at the expected slot was not called once";
    EXPECT_EQ(trap_calls, traps_before) << "another slot was called";
    EXPECT_TRUE(Stub::args == args) << "arguments changed";
    EXPECT_EQ(host.used_count(), 1);
    EXPECT_EQ(host.used[table], 1);
    EXPECT_EQ(host.context.service_table, table);
    EXPECT_EQ(host.context.service_slot, slot);
    host.set(table, slot, nullptr);
}

// A bridge with a fixed parameter list: the stub takes exactly its parameters.
template <typename R, typename... A>
void expect_fixed(FakeHost& host, int table, int slot, R (*bridge)(A...)) {
    expect_bridge<FixedStub<R, A...>>(host, table, slot, distinct_tuple<std::tuple<A...>>(), bridge);
}

// A bridge that forwards inserts: the stub takes the fixed part and reads the inserts.
template <typename R, typename Fixed, typename... V, typename Bridge>
void expect_varargs(FakeHost& host, int table, int slot, Bridge bridge) {
    using All = decltype(std::tuple_cat(std::declval<Fixed>(), std::declval<std::tuple<V...>>()));
    expect_bridge<VarStub<R, Fixed, V...>>(host, table, slot, distinct_tuple<All>(), bridge);
}

struct BridgeCase {
    const char* name;
    std::function<void(FakeHost&)> check;
};

#define FIXED(bridge, table, slot) \
    BridgeCase { #bridge, [](FakeHost& h) { expect_fixed(h, table, slot, &bridge); } }

using I32 = int32_t;
using Text = const char*;

// A message insert list: a NUL-terminated text, then a (length, text) pair.
#define MSG_INSERTS Text, I32, Text

const BridgeCase kBridges[] = {
    // Services on the road of the procedure's main work.
    FIXED(host_pool_create, 30, 32),
    FIXED(host_pool_delete, 30, 35),
    FIXED(host_mem_shortage, 30, 38),
    {"host_msg_issue",
     [](FakeHost& h) {
         expect_varargs<void, std::tuple<I32, I32>, MSG_INSERTS>(
             h, 30, 70, [](auto... a) { host_msg_issue(a...); });
     }},
    FIXED(host_status_msg, 30, 130),
    FIXED(host_step_rc, 30, 4),
    FIXED(host_varnum_check, 30, 3),
    FIXED(host_option_get, 30, 56),  // nine arguments
    FIXED(host_option_text, 30, 41),
    FIXED(host_prefix_number, 30, 191),
    FIXED(host_valid_varname, 30, 193),
    FIXED(host_stmt_current, 31, 137),  // no arguments
    FIXED(host_stmt_tokens, 31, 31),
    FIXED(host_parse, 31, 249),  // six arguments
    FIXED(host_parse_list_count, 31, 242),
    FIXED(host_parse_list_item, 31, 243),
    FIXED(host_callback_register, 0, 76),
    FIXED(host_var_info, 39, 42),
    FIXED(host_ufile_open, 39, 7),
    FIXED(host_ufile_read, 39, 9),
    FIXED(host_ufile_write, 39, 11),
    FIXED(host_ufile_seek, 39, 8),
    FIXED(host_ufile_seek_dbl, 39, 77),  // a double argument
    FIXED(host_ufile_close, 39, 3),
    FIXED(host_io_status, 39, 39),
    FIXED(host_ds_attr, 203, 50),
    FIXED(host_by_next, 203, 4),
    FIXED(host_ds_reposition, 203, 5),
    FIXED(host_by_compare, 203, 6),
    FIXED(host_ds_relation, 203, 47),
    FIXED(host_read_flags, 203, 45),
    FIXED(host_read_begin_copy, 203, 59),
    FIXED(host_read_begin, 203, 72),
    FIXED(host_var_find, 203, 60),
    {"host_varlist_resolve",
     [](FakeHost& h) {
         expect_varargs<int32_t, std::tuple<HostDataSet*, I32, void*, I32>, void*, void*>(
             h, 203, 65, [](auto... a) { return host_varlist_resolve(a...); });
     }},
    FIXED(host_bind_alloc, 203, 63),
    FIXED(host_var_bind, 203, 61),  // eight arguments
    FIXED(host_bind_end, 203, 62),
    FIXED(host_bind_fetch, 203, 27),
    FIXED(host_reader_next, 203, 26),
    FIXED(host_obs_get_char, 203, 20),
    FIXED(host_obs_get_num, 203, 21),
    FIXED(host_def_begin, 203, 71),
    FIXED(host_def_copy_vars, 203, 68),
    FIXED(host_var_init, 203, 66),
    FIXED(host_def_add_var, 203, 69),
    FIXED(host_def_end, 203, 70),
    FIXED(host_obs_write, 203, 28),
    FIXED(host_text_msg, 320, 16),
    {"host_text_msg_arg",
     [](FakeHost& h) {
         expect_varargs<TextHandle, std::tuple<I32, I32>, I32, Text>(
             h, 320, 17, [](auto... a) { return host_text_msg_arg(a...); });
     }},
    FIXED(host_text_lit, 320, 18),
    {"host_text_fmt",
     [](FakeHost& h) {
         expect_varargs<TextHandle, std::tuple<Text, I32>, TextHandle, I32, Text>(
             h, 320, 19, [](auto... a) { return host_text_fmt(a...); });
     }},
    FIXED(host_output_manager, 326, 27),
    FIXED(host_set_insert, 10, 2),
    FIXED(host_set_to_list, 10, 3),
    FIXED(host_xkread, 0, 95),
    FIXED(host_upcase, 0, 331),
    FIXED(host_zma_enter, 0, 211),
    FIXED(host_xmrlmem, 0, 378),
    FIXED(host_text_to_int, 0, 320),

    // The other services.
    FIXED(host_clock, 155, 16),
    FIXED(host_math_error, 1, 2),
    FIXED(host_collate_compare, 4, 65),
    FIXED(host_xmsize, 197, 8),
    FIXED(host_xmpools, 30, 36),
    FIXED(host_alloc_failed, 30, 30),
    {"host_internal_error",
     [](FakeHost& h) {
         expect_varargs<void, std::tuple<Text>, I32, I32>(h, 197, 6, [](auto... a) { host_internal_error(a...); });
     }},
    {"host_log_printf",
     [](FakeHost& h) {
         expect_varargs<void, std::tuple<Text>, Text, I32, int64_t, double>(
             h, 30, 89, [](auto... a) { host_log_printf(a...); });
     }},
    FIXED(host_print_text, 30, 106),
    FIXED(host_print_num, 30, 109),  // a double among integers
    FIXED(host_print_int, 30, 110),
    FIXED(host_print_repeat, 30, 107),
    {"host_print_fmt",
     [](FakeHost& h) {
         expect_varargs<int32_t, std::tuple<Text>, double, I32>(h, 30, 75,
                                                               [](auto... a) { return host_print_fmt(a...); });
     }},
    {"host_print_fmt_line",
     [](FakeHost& h) {
         expect_varargs<int32_t, std::tuple<Text>, I32, Text, double>(
             h, 30, 77, [](auto... a) { return host_print_fmt_line(a...); });
     }},
    FIXED(host_print_endline, 30, 114),
    FIXED(host_print_newpage, 30, 105),
    FIXED(host_print_skip, 30, 314),
    FIXED(host_print_mode, 30, 108),
    FIXED(host_print_state, 30, 118),
    FIXED(host_format_number, 30, 184),
    FIXED(host_format_missing, 30, 186),
    FIXED(host_fit_decimals, 31, 299),
    FIXED(host_text_split, 280, 7),
    FIXED(host_hex_text, 0, 293),
    FIXED(host_int_text, 30, 67),
    FIXED(host_step_setup, 30, 132),
    FIXED(host_parse_value_a, 30, 116),
    FIXED(host_parse_value_b, 30, 119),
    FIXED(host_parse_value_c, 30, 117),
    FIXED(host_debug_mark, 30, 138),
    FIXED(host_grammar_hook, 31, 309),
    FIXED(host_parse_callback_a, 31, 121),
    FIXED(host_parse_callback_b, 31, 236),
};

TEST(Bridges, EachReachesItsSlotWithArgumentsAndResultUnchanged) {
    FakeHost host;
    for (const BridgeCase& c : kBridges) {
        SCOPED_TRACE(c.name);
        c.check(host);
    }
}

// A bridge forwards the caller's inserts exactly, whatever their number: none, or many.
TEST(Bridges, MessageInsertsOfAnyCountPassThrough) {
    FakeHost host;
    expect_varargs<void, std::tuple<I32, I32>>(host, 30, 70, [](auto... a) { host_msg_issue(a...); });
    expect_varargs<void, std::tuple<I32, I32>, Text, I32, Text, I32, Text, Text, I32, Text>(
        host, 30, 70, [](auto... a) { host_msg_issue(a...); });
}

}  // namespace
}  // namespace test_host
