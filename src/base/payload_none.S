// The app build's payload: no bytes.
#ifdef __ELF__
	.section .rodata.orvix_payload, "a"
#else
	.section .rdata, "dr"
#endif
	.balign 16
	.global orvix_payload
orvix_payload:
	.balign 8
	.global orvix_payload_size
orvix_payload_size:
	.quad 0
#ifdef __ELF__
	.section .note.GNU-stack, "", @progbits
#endif
