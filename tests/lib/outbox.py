"""The messages a test's mail server kept, one NAME.eml with its NAME.envelope (sender, then the
recipients, a line each), counted by subject and each checked by the caller's check routine."""
import email
import email.header
import email.policy


def subject_of(message):
    return str(email.header.make_header(email.header.decode_header(message["Subject"])))


def check_outbox(outbox, expected, check):
    """expected: subject -> a tuple whose first item is how many messages carry it; check(name,
    raw, envelope path, expected tuple, faults) adds what it finds wrong. Prints every fault and
    returns the exit status."""
    faults = []
    seen = {}
    for eml in sorted(outbox.glob("*.eml")):
        raw = eml.read_bytes()
        subject = subject_of(email.message_from_bytes(raw, policy=email.policy.compat32))
        seen[subject] = seen.get(subject, 0) + 1
        if subject not in expected:
            faults.append(f"{eml.name}: unexpected message {subject!r}")
            continue
        check(f"{eml.name} ({subject})", raw, eml.with_suffix(".envelope"), expected[subject], faults)
    for subject, wanted in expected.items():
        if seen.get(subject, 0) != wanted[0]:
            faults.append(f"{subject!r}: {seen.get(subject, 0)} messages, {wanted[0]} expected")
    for fault in faults:
        print(fault)
    print(f"{sum(seen.values())} messages checked, {len(faults)} faults")
    return 1 if faults else 0
