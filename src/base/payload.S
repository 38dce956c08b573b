// The helper program, included byte for byte; the build passes its path.
#ifdef __ELF__
	.section .rodata.orvix_payload, "a"
#else
	.section .rdata, "dr"
#endif
	.balign 16
	.global orvix_payload
orvix_payload:
#ifdef ORVIX_PAYLOAD_PATH
	.incbin ORVIX_PAYLOAD_PATH
#endif
orvix_payload_end:
	.balign 8
	.global orvix_payload_size
orvix_payload_size:
	.quad orvix_payload_end - orvix_payload
#ifdef __ELF__
	.section .note.GNU-stack, "", @progbits
#endif
